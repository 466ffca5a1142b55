// How the messaging component reports a failure: an automation exception
// with its status code and a description in our own words.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/hresult.h"

namespace vx::messaging {

// Status codes that callers of the platform's messaging component know.
namespace code {
constexpr HRESULT kNoServer = hr(0x8004020A);
constexpr HRESULT kNoRecipient = hr(0x8004020C);
constexpr HRESULT kNoSender = hr(0x8004020D);
constexpr HRESULT kSenderRejected = hr(0x8004020E);
constexpr HRESULT kRecipientsRejected = hr(0x8004020F);
constexpr HRESULT kSendFailed = hr(0x80040211);
constexpr HRESULT kConnectionDropped = hr(0x80040212);
constexpr HRESULT kCannotConnect = hr(0x80040213);
constexpr HRESULT kAuthFailed = hr(0x80040215);
constexpr HRESULT kNoConfiguration = hr(0x80040220);
constexpr HRESULT kFileNotFound = hr(0x80070002);
constexpr HRESULT kAccessDenied = hr(0x80070005);
}  // namespace code

// Raised inside a member; the object turns it into DISP_E_EXCEPTION.
class Failure : public std::runtime_error {
 public:
  Failure(HRESULT scode, const std::string& description)
      : std::runtime_error(description), scode_(scode) {}
  HRESULT scode() const { return scode_; }

 private:
  HRESULT scode_;
};

// Raised inside a member for a plain HRESULT answer without exception
// record (a wrong argument count or kind).
struct CallError {
  HRESULT hr;
};

}  // namespace vx::messaging
