// Composing the message in MIME. The bytes are made while they are read,
// so an attachment is never held whole in memory.
#pragma once

#include <cstddef>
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

// How many bytes of an attachment are read from its file at a time.
inline constexpr size_t kAttachmentBlock = 57 * 1024;

// The marks that stand for the attachments in the composed text while it
// is written: letters and digits, random in the real source.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual std::string next() = 0;
};

// Opens every attachment now (Failure when one cannot be opened, or is not
// a regular file), reads a text attachment through once for the charset
// its part declares (utf-8 or us-ascii when all of it is, else none), and
// returns the source of the message's bytes: CR LF line ends, 7-bit, ready
// for the DATA phase, with its exact size. A file that changes before it
// has been read whole fails the read.
std::unique_ptr<MessageSource> compose(const MessageContent& content);
std::unique_ptr<MessageSource> compose(const MessageContent& content, TokenSource& tokens);

// The media type for a file, from its name.
std::string content_type_for(const std::string& path);

}  // namespace vx::messaging
