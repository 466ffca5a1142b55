// Composing the message in MIME. The bytes are made while they are read,
// so an attachment is never held whole in memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "addresses.h"
#include "transport.h"

namespace vx::messaging {

struct MessageContent {
  Mailbox from;
  std::vector<Mailbox> to;
  std::vector<Mailbox> cc;  // blind copies never reach the message
  std::string subject;
  std::string textBody;
  std::string htmlBody;
  bool dispositionNotification = false;
  std::vector<std::string> attachments;  // file paths
};

// Opens every attachment now (Failure when one cannot be opened) and
// returns the source of the message's bytes: CR LF line ends, 7-bit, ready
// for the DATA phase.
std::unique_ptr<MessageSource> compose(const MessageContent& content);

// The media type for a file, from its name.
std::string content_type_for(const std::string& path);

}  // namespace vx::messaging
