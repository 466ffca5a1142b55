// Handing a composed message to an SMTP server. The real transport is
// libcurl's (smtp_transport.cpp); tests may put a fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx::messaging {

struct SmtpSettings {
  std::string server;
  long port = 25;
  bool tls = false;           // implicit TLS on 465, STARTTLS required elsewhere
  bool authenticate = false;  // AUTH with user and password when the server offers it
  std::string user;
  std::string password;
  long timeoutSeconds = 30;   // connect, each reply, and any stalled transfer
};

struct Envelope {
  std::string from;                     // MAIL FROM
  std::vector<std::string> recipients;  // one RCPT TO each, distinct
};

// The message's bytes, pulled in order as the server takes them.
class MessageSource {
 public:
  virtual ~MessageSource() = default;
  // Fills buf with up to n bytes (fewer only at the end); 0 means the
  // message is complete. Raises Failure when the bytes cannot be made.
  virtual size_t read(char* buf, size_t n) = 0;
  // The exact number of bytes read() will give in all, when it is known
  // before the first read (the transport declares it to the server).
  virtual std::optional<uint64_t> size() const { return std::nullopt; }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends once; raises Failure on any fault. Never retries.
  virtual void send(const SmtpSettings& settings, const Envelope& envelope,
                    MessageSource& message) = 0;
};

std::shared_ptr<Transport> make_smtp_transport();

}  // namespace vx::messaging
