// The one file that speaks to libcurl: the SMTP exchange and its errors.
#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>

#include "failure.h"
#include "transport.h"

namespace vx::messaging {
namespace {

constexpr long kUploadBuffer = 128 * 1024;  // libcurl's upload buffer; we fill it whole

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// What the callbacks see of the exchange.
struct Exchange {
  MessageSource* source = nullptr;
  std::chrono::seconds limit{30};
  Clock::time_point lastActivity = Clock::now();  // a reply, or bytes taken
  curl_off_t lastBytes = 0;
  bool stalled = false;
  std::optional<Failure> sourceFailure;
  bool dataStarted = false;  // the server said 354 and took bytes
  bool dataEnded = false;    // the last byte of the message was handed over
  int repliesAtEnd = 0;
  int replies = 0;
  std::string reply;    // the latest complete server reply
  std::string pending;  // lines of a reply still coming
};

// libcurl hands every server reply line to the header callback.
size_t on_reply_line(char* p, size_t size, size_t n, void* ud) {
  auto* ex = static_cast<Exchange*>(ud);
  ex->lastActivity = Clock::now();
  std::string line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.size() >= 4 && line[3] == '-') {
    if (ex->pending.size() < 1000) ex->pending += line + " ";
  } else if (line.rfind("221", 0) != 0) {  // the answer to our QUIT tells nothing
    ex->reply = ex->pending + line;
    ex->pending.clear();
    ++ex->replies;
  }
  return size * n;
}

size_t on_read(char* buf, size_t size, size_t n, void* ud) {
  auto* ex = static_cast<Exchange*>(ud);
  ex->dataStarted = true;
  ex->lastActivity = Clock::now();
  try {
    size_t got = ex->source->read(buf, size * n);
    if (got == 0) {
      ex->dataEnded = true;
      ex->repliesAtEnd = ex->replies;
    }
    return got;
  } catch (const Failure& f) {
    ex->sourceFailure = f;
    return CURL_READFUNC_ABORT;
  }
}

// libcurl's own low-speed check averages over several seconds; this one
// ends the transfer once nothing at all has moved for the time limit.
int on_progress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(ud);
  const auto now = Clock::now();
  if (dlnow + ulnow != ex->lastBytes) {
    ex->lastBytes = dlnow + ulnow;
    ex->lastActivity = now;
  }
  ex->stalled = now - ex->lastActivity >= ex->limit;
  return ex->stalled ? 1 : 0;
}

bool valid_host(const std::string& h) {
  if (h.empty() || h.size() > 253) return false;
  for (char c : h)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
          c == ':'))
      return false;
  return true;
}

std::string trimmed(const std::string& s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Our host name for EHLO, when it is a plain one.
std::string ehlo_domain() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  std::string h = name;
  for (char c : h)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return "";
  return h;
}

std::string base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// No description ever carries the password, plain or in the forms the
// login mechanisms send it.
std::string scrub(std::string text, const SmtpSettings& s) {
  if (s.password.empty()) return text;
  const std::string secrets[] = {
      base64(std::string("\0", 1) + s.user + std::string("\0", 1) + s.password),
      base64(s.user + std::string("\0", 1) + s.user + std::string("\0", 1) + s.password),
      base64(s.password), s.password};
  for (const std::string& secret : secrets) {
    for (size_t at; (at = text.find(secret)) != std::string::npos;)
      text.replace(at, secret.size(), "****");
  }
  return text;
}

struct Where {
  std::string host;
  long port;
  long timeout;
  std::string user;
  std::string from;
};

// Our words for what went wrong, with the server's reply where there is one.
Failure classify(CURLcode rc, const std::string& detail, const Exchange& ex, const Where& w) {
  const std::string at = w.host + " port " + std::to_string(w.port);
  const std::string server = "The SMTP server " + at;
  const std::string reply = ex.reply.empty() ? "no reply" : "it said \"" + ex.reply + "\"";
  const bool finalReply = ex.dataEnded && ex.replies > ex.repliesAtEnd;
  const bool timedOut =
      rc == CURLE_OPERATION_TIMEDOUT || (rc == CURLE_ABORTED_BY_CALLBACK && ex.stalled);
  if (ex.dataEnded && (!finalReply || rc == CURLE_OK))
    return Failure(code::kConnectionDropped,
                   server + " gave no answer to the end of the message (" + detail +
                       "); delivery is uncertain, the message may or may not have arrived");
  if (finalReply) return Failure(code::kSendFailed, server + " refused the message: " + reply);
  if (ex.dataStarted && timedOut)
    return Failure(code::kConnectionDropped,
                   server + " took no part of the message for " + std::to_string(w.timeout) +
                       " seconds; the transfer was stopped before the end of the message, so "
                       "nothing was delivered");
  if (ex.dataStarted)
    return Failure(code::kConnectionDropped,
                   "The connection to the SMTP server " + at + " was lost while the message was being sent (" + detail +
                       "); the message was not completed, so nothing was delivered");
  if (timedOut) {
    if (ex.replies == 0)
      return Failure(code::kCannotConnect,
                     server + " did not answer within " + std::to_string(w.timeout) + " seconds");
    return Failure(code::kConnectionDropped,
                   server + " stopped answering for " + std::to_string(w.timeout) +
                       " seconds (before that " + reply + "); nothing was sent");
  }
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Failure(code::kCannotConnect,
                     "The SMTP server name \"" + w.host + "\" cannot be resolved");
    case CURLE_COULDNT_CONNECT:
      return Failure(code::kCannotConnect, "Cannot connect to the SMTP server " + at + ": " + detail);
    case CURLE_USE_SSL_FAILED:
      return Failure(code::kCannotConnect,
                     server + " does not offer STARTTLS, which this connection requires (" +
                         reply + "); nothing was sent");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return Failure(code::kCannotConnect,
                     "No trusted secure connection to the SMTP server " + at + ": " + detail);
    case CURLE_LOGIN_DENIED:
      return Failure(code::kAuthFailed,
                     server + " refused the login of \"" + w.user + "\" (" + reply + ")");
    default: break;
  }
  if (detail.rfind("MAIL failed", 0) == 0)
    return Failure(code::kSenderRejected,
                   server + " refused the sender <" + w.from + "> (" + reply + ")");
  if (detail.rfind("RCPT failed", 0) == 0)
    return Failure(code::kRecipientsRejected,
                   server + " refused a recipient (" + reply + "); nothing was sent");
  if (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING)
    return Failure(code::kConnectionDropped,
                   server + " closed the connection (" + detail + "; " + reply +
                       "); nothing was sent");
  return Failure(code::kSendFailed,
                 "Sending through the SMTP server " + at + " failed: " + detail + " (" + reply + ")");
}

class CurlTransport : public Transport {
 public:
  void send(const SmtpSettings& s, const Envelope& envelope, MessageSource& message) override;
};

struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* rcpt = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(rcpt);
    if (h) curl_easy_cleanup(h);
  }
};

void CurlTransport::send(const SmtpSettings& s, const Envelope& envelope,
                         MessageSource& message) {
  init_curl();
  const std::string host = trimmed(s.server);
  if (host.empty()) throw Failure(code::kNoServer, "No SMTP server is named in the configuration");
  if (!valid_host(host))
    throw Failure(code::kCannotConnect, "\"" + host + "\" is not a valid SMTP server name");
  const long port = s.port == 0 ? 25 : s.port;
  const bool implicitTls = s.tls && port == 465;
  std::string url = implicitTls ? "smtps://" : "smtp://";
  url += (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
         std::to_string(port) + "/" + ehlo_domain();

  const long t = s.timeoutSeconds > 0 ? s.timeoutSeconds : 30;
  CurlHandle c;
  if (!c.h) throw Failure(code::kSendFailed, "Cannot start the SMTP client");
  Exchange ex;
  ex.source = &message;
  char errbuf[CURL_ERROR_SIZE] = {};
  for (const std::string& r : envelope.recipients)
    c.rcpt = curl_slist_append(c.rcpt, ("<" + r + ">").c_str());
  const std::string from = "<" + envelope.from + ">";

  CURL* h = c.h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);  // verbose output would show the login
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (s.tls && !implicitTls) curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (s.authenticate && !s.user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, s.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, s.password.c_str());
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, c.rcpt);
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 0L);  // every recipient or none
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(h, CURLOPT_READDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_reply_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, t);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, t);
  ex.limit = std::chrono::seconds(t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(h);
  if (ex.sourceFailure) throw *ex.sourceFailure;
  if (rc == CURLE_OK && ex.dataEnded && ex.replies > ex.repliesAtEnd &&
      ex.reply.rfind("250", 0) == 0)
    return;  // the server took the message
  const std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
  const Failure f = classify(rc, detail, ex, Where{host, port, t, s.user, envelope.from});
  throw Failure(f.scode(), scrub(f.what(), s));
}

}  // namespace

std::shared_ptr<Transport> make_smtp_transport() { return std::make_shared<CurlTransport>(); }

}  // namespace vx::messaging
