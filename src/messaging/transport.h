// Handing a composed message to an SMTP server. The real transport is
// libcurl's (smtp_transport.cpp); tests may put a fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // The exact size of the message on the wire, when it is known before the
  // first read: every byte read() gives, plus one for each dot that SMTP
  // doubles (DoubledDots counts them). The transport declares it to the
  // server, which may then refuse the message before it is sent; a message
  // that turns out longer is stopped before its end, never cut short.
  virtual std::optional<uint64_t> size() const { return std::nullopt; }
};

// Counts, over a message's bytes given in order (in as many pieces as
// needed), the dots that SMTP doubles in the DATA phase: a "." at the start
// of the message or right after CR LF.
class DoubledDots {
 public:
  // Looks only at each LF and the bytes beside it (memchr finds them): every
  // byte of a message passes here, some gigabytes of them.
  void add(const char* p, size_t n) {
    if (n == 0) return;
    if (lineEnd_ == 2 && p[0] == '.') ++count_;
    const char* end = p + n;
    for (auto* lf = static_cast<const char*>(std::memchr(p, '\n', n)); lf;
         lf = static_cast<const char*>(std::memchr(lf + 1, '\n', end - lf - 1))) {
      const bool crlf = lf > p ? lf[-1] == '\r' : lineEnd_ == 1;
      if (crlf && lf + 1 < end && lf[1] == '.') ++count_;
    }
    if (end[-1] == '\r') {
      lineEnd_ = 1;
    } else if (end[-1] == '\n' && (n >= 2 ? end[-2] == '\r' : lineEnd_ == 1)) {
      lineEnd_ = 2;
    } else {
      lineEnd_ = 0;
    }
  }
  uint64_t count() const { return count_; }

 private:
  uint64_t count_ = 0;
  int lineEnd_ = 2;  // how much of a CR LF was just seen; the start counts as one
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
