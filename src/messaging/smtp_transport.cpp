// The one file that speaks to libcurl: the SMTP exchange and its errors.
//
// How a send runs:
// - The server's name is resolved here, once, within the time limit, and
//   libcurl is pinned to the address being tried (CURLOPT_RESOLVE): the URL
//   keeps the name, so TLS still verifies it. The socket is ours, bound to
//   the local address the system chooses for that peer, so the address
//   literal that EHLO gives (when the host has no domain name) is the local
//   end of the very connection used.
// - The callbacks follow the exchange: each command libcurl sends (seen by
//   the debug callback, which keeps the verb only, never a login) and each
//   reply (header callback). A failure is told from which command the
//   server answered with what code, never from libcurl's error texts.
// - Every wait ends within the time limit, once: a stall ends the transfer
//   and shuts the socket down, so the QUIT that libcurl sends after a
//   failure cannot wait again. Connections are never kept for reuse, so no
//   QUIT is left for curl_easy_cleanup to wait on.
// - No exception crosses libcurl: each callback keeps what it caught, the
//   transfer is aborted, and the send raises it once libcurl has returned.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base64.h"
#include "failure.h"
#include "platform/text.h"
#include "transport.h"

namespace vx::messaging {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kUploadBuffer = 128 * 1024;  // libcurl's upload buffer; we fill it whole
// How long the server may take to answer QUIT, once everything else is done.
constexpr auto kQuitGrace = std::chrono::seconds(2);

void init_curl() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK)
    throw Failure(code::kSendFailed,
                  std::string("The SMTP client cannot start: ") + curl_easy_strerror(rc));
}

std::string curl_version_text() { return curl_version_info(CURLVERSION_NOW)->version; }

// Sets one option; an option this libcurl refuses fails the send.
template <class T>
void set_option(CURL* h, CURLoption option, T value, const char* name) {
  const CURLcode rc = curl_easy_setopt(h, option, value);
  if (rc != CURLE_OK)
    throw Failure(code::kSendFailed, "The SMTP client (libcurl " + curl_version_text() +
                                         ") cannot use its option " + name + ": " +
                                         curl_easy_strerror(rc));
}
#define VX_SET(handle, option, value) set_option(handle, option, value, #option)

// libcurl 7 ends the upload once its count of bytes written, taken after it
// has doubled the dots, equals the declared size: the count that
// MessageSource::size() gives. Other series may count otherwise, so they
// declare nothing.
bool declares_size() { return (curl_version_info(CURLVERSION_NOW)->version_num >> 16) == 7; }

// One network address, as the socket calls take it.
struct Address {
  sockaddr_storage ss{};
  socklen_t len = 0;

  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&ss); }
  int family() const { return ss.ss_family; }
  bool same(const sockaddr* other, socklen_t otherLen) const {
    if (other->sa_family != ss.ss_family || otherLen < len) return false;
    if (family() == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
      const auto* b = reinterpret_cast<const sockaddr_in*>(other);
      return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    const auto* b = reinterpret_cast<const sockaddr_in6*>(other);
    return a->sin6_port == b->sin6_port &&
           std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
  }
  // The address as text (no port), and its form in a URL or a RESOLVE entry.
  std::string text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    const void* raw = family() == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr);
    return inet_ntop(family(), raw, buf, sizeof buf) ? buf : "";
  }
  std::string bracketed() const { return family() == AF_INET6 ? "[" + text() + "]" : text(); }
  const in6_addr* v6() const { return &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr; }
};

struct Where {
  std::string host;
  long port;
  long timeout;
  std::string user;
  std::string from;
  std::vector<std::string> recipients;
  std::string at() const { return host + " port " + std::to_string(port); }
  std::string server() const { return "The SMTP server " + at(); }
  std::string seconds() const { return std::to_string(timeout) + " seconds"; }
};

// The server's addresses in the order the system gives them. A name is
// looked up on a thread of its own so that the wait ends at the deadline;
// a lookup still running then is left to finish by itself.
std::vector<Address> resolve(const std::string& host, long port, Clock::time_point deadline,
                             const Where& w) {
  struct Lookup {
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    std::vector<Address> found;
  };
  auto collect = [](const std::string& name, const std::string& service, int flags,
                    std::vector<Address>& found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
    for (addrinfo* ai = list; rc == 0 && ai; ai = ai->ai_next) {
      if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
          ai->ai_addrlen > sizeof(sockaddr_storage))
        continue;
      Address a;
      std::memcpy(&a.ss, ai->ai_addr, ai->ai_addrlen);
      a.len = ai->ai_addrlen;
      bool seen = false;
      for (const Address& b : found) seen = seen || b.same(a.sa(), a.len);
      if (!seen) found.push_back(a);
    }
    if (list) freeaddrinfo(list);
    return rc;
  };
  const std::string service = std::to_string(port);
  std::vector<Address> found;
  int rc = collect(host, service, AI_NUMERICHOST, found);
  if (rc == EAI_NONAME) {
    auto lookup = std::make_shared<Lookup>();
    try {
      std::thread([lookup, host, service, collect] {
        std::vector<Address> got;
        int result = EAI_MEMORY;
        try {
          result = collect(host, service, 0, got);
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(lookup->m);
        lookup->rc = result;
        lookup->found = std::move(got);
        lookup->finished = true;
        lookup->done.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      throw Failure(code::kCannotConnect,
                    "The SMTP server name \"" + host + "\" cannot be looked up: " + e.what());
    }
    std::unique_lock<std::mutex> lock(lookup->m);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; }))
      throw Failure(code::kCannotConnect, "The SMTP server name \"" + host +
                                              "\" could not be looked up within " +
                                              w.seconds() + "; nothing was sent");
    rc = lookup->rc;
    found = std::move(lookup->found);
  }
  if (rc != 0 || found.empty())
    throw Failure(code::kCannotConnect,
                  "The SMTP server name \"" + host + "\" cannot be resolved" +
                      (rc != 0 && rc != EAI_NONAME ? std::string(": ") + gai_strerror(rc) : ""));
  return found;
}

// The local address the system uses to reach the peer (a datagram socket
// connected to it sends nothing), or the reason there is none.
std::optional<Address> local_end_for(const Address& peer, std::string& why) {
  const int fd = socket(peer.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  Address local;
  local.len = sizeof local.ss;
  const bool ok = connect(fd, peer.sa(), peer.len) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&local.ss), &local.len) == 0;
  if (!ok) why = std::strerror(errno);
  close(fd);
  if (!ok) return std::nullopt;
  if (local.family() == AF_INET) reinterpret_cast<sockaddr_in*>(&local.ss)->sin_port = 0;
  else reinterpret_cast<sockaddr_in6*>(&local.ss)->sin6_port = 0;
  return local;
}

// A name with at least two labels of letters, digits and hyphens, the last
// one not all digits.
bool is_domain_name(std::string_view h) {
  if (h.empty() || h.size() > 253 || h.find('.') == std::string_view::npos) return false;
  size_t start = 0;
  bool lastHasLetter = false;
  while (start <= h.size()) {
    const size_t end = std::min(h.find('.', start), h.size());
    const std::string_view label = h.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    lastHasLetter = false;
    for (char c : label) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!(letter || (c >= '0' && c <= '9') || c == '-')) return false;
      lastHasLetter = lastHasLetter || letter || c == '-';
    }
    start = end + 1;
  }
  return lastHasLetter;
}

// What EHLO says of us (RFC 5321 4.1.4): the host's fully qualified domain
// name, or, when it has none, the address literal of our end of the
// connection.
std::string greeting_domain(const Address& local) {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0 && is_domain_name(name)) return name;
  if (local.family() == AF_INET6 && IN6_IS_ADDR_V4MAPPED(local.v6())) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.v6()->s6_addr[12], buf, sizeof buf);
    return "[" + std::string(buf) + "]";
  }
  return (local.family() == AF_INET6 ? "[IPv6:" : "[") + local.text() + "]";
}

// Where the exchange is: the command a reply answers, or the part of it
// that was under way when it stopped.
enum class Stage { Greeting, Ehlo, Helo, StartTls, Auth, Mail, Rcpt, Data, EndOfData, Quit, Other };

const char* command_name(Stage s) {
  switch (s) {
    case Stage::Ehlo: return "EHLO";
    case Stage::Helo: return "HELO";
    case Stage::StartTls: return "STARTTLS";
    case Stage::Auth: return "the login (AUTH)";
    case Stage::Mail: return "MAIL FROM";
    case Stage::Rcpt: return "RCPT TO";
    case Stage::Data: return "DATA";
    case Stage::EndOfData: return "the end of the message";
    case Stage::Quit: return "QUIT";
    default: return "a command";
  }
}

struct Reply {
  Stage stage;
  int code;  // 0 when the reply has none
  std::string text;
};

bool contains_word(std::string_view text, std::string_view word) {
  return ascii_upper(text).find(word) != std::string::npos;
}

// What the callbacks see of the exchange, and the socket it runs on.
class Exchange {
 public:
  Exchange(MessageSource& source, std::chrono::seconds limit, std::optional<uint64_t> declared,
           Address peer, Address local)
      : declared(declared), peer(peer), local(local), source_(source), limit_(limit) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // A piece of a command line as libcurl sent it.
  void sent(const char* p, size_t n) {
    outLine_.append(p, n);
    for (size_t eol; (eol = outLine_.find("\r\n")) != std::string::npos;) {
      command(std::string_view(outLine_).substr(0, eol));
      outLine_.erase(0, eol + 2);
    }
    if (outLine_.size() > 4096) outLine_.clear();  // no command is that long
  }

  // One line of a server reply.
  void reply_line(std::string line) {
    lastActivity_ = Clock::now();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const Stage answering = awaiting_.empty() ? (replies.empty() ? Stage::Greeting : Stage::Other)
                                              : awaiting_.front();
    if (answering == Stage::Ehlo && line.size() > 8 && contains_word(line.substr(4, 4), "AUTH") &&
        (line[8] == ' ' || line[8] == '='))
      authOffer = line.substr(4);
    if (line.size() >= 4 && line[3] == '-') {
      if (pending_.size() < 1000) pending_ += line + " ";
      return;
    }
    Reply r{answering, 0, pending_ + line};
    pending_.clear();
    if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])))
      r.code = std::stoi(line.substr(0, 3));
    if (!awaiting_.empty()) awaiting_.pop_front();
    lastCode_ = r.code;
    if (answering != Stage::Quit) replies.push_back(std::move(r));
  }

  // Bytes of the message for libcurl. A message that comes out longer than
  // its declared size fails before the byte that would reach that size
  // unless it is the last: libcurl ends the upload there, so going on
  // would cut the message short.
  size_t read(char* buf, size_t n) {
    dataStarted = true;
    lastActivity_ = Clock::now();
    if (sourceEnded_) return ended();
    const size_t got = source_.read(buf, n);
    if (got == 0) return ended();
    plainBytes_ += got;
    dots_.add(buf, got);
    if (declared) {
      const uint64_t wire = plainBytes_ + dots_.count();
      char probe;
      if (wire > *declared || (wire == *declared && source_.read(&probe, 1) != 0))
        throw Failure(code::kSendFailed,
                      "The message came out longer than the " + std::to_string(*declared) +
                          " bytes declared for it; the transfer was stopped before the end of "
                          "the message, so nothing was delivered");
      if (wire == *declared) {
        sourceEnded_ = true;
        ended();
      }
    }
    return got;
  }

  // Called by libcurl at least once a second; true ends the transfer.
  bool should_stop(curl_off_t moved) {
    const auto now = Clock::now();
    if (moved != lastBytes_) {
      lastBytes_ = moved;
      lastActivity_ = now;
    }
    if (quitSent_ && now - *quitSent_ >= kQuitGrace) {
      end_connection();
      return true;
    }
    if (now - lastActivity_ >= limit_) {
      stalled = true;
      end_connection();
      return true;
    }
    return false;
  }

  // Keeps the first exception a callback caught; the transfer ends.
  void fail(std::exception_ptr e) {
    if (!error) error = e;
    end_connection();
  }

  // Shuts the socket down: whatever libcurl then sends or waits for ends at once.
  void end_connection() {
    if (sock >= 0) shutdown(sock, SHUT_RDWR);
  }

  // The command the server has not answered yet, if any (QUIT aside).
  std::optional<Stage> unanswered() const {
    if (awaiting_.empty() || awaiting_.front() == Stage::Quit) return std::nullopt;
    return awaiting_.front();
  }
  const Reply* reply_to(Stage s) const {
    for (const Reply& r : replies)
      if (r.stage == s) return &r;
    return nullptr;
  }
  bool sent_any(Stage s) const {
    for (Stage c : sentCommands_)
      if (c == s) return true;
    return false;
  }

  const std::optional<uint64_t> declared;  // the size given to the server, if any
  const Address peer, local;
  int sock = -1;  // the connection's socket while it is open
  std::string domain;

  std::vector<Reply> replies;  // final replies in order, QUIT's left out
  std::string authOffer;       // the AUTH line of the EHLO reply
  bool sizeDeclared = false;   // MAIL FROM carried SIZE=
  bool dataStarted = false;    // libcurl asked for message bytes
  bool dataEnded = false;      // the last byte of the message was handed over
  bool stalled = false;        // nothing moved for the time limit
  std::exception_ptr error;    // caught in a callback

 private:
  void command(std::string_view line) {
    const std::string verb = ascii_upper(line.substr(0, line.find_first_of(" :")));
    auto is = [&](std::string_view v) { return verb == v; };
    Stage s = Stage::Other;
    if (is("EHLO")) s = Stage::Ehlo;
    else if (is("HELO")) s = Stage::Helo;
    else if (is("STARTTLS")) s = Stage::StartTls;
    else if (is("AUTH")) s = Stage::Auth;
    else if (is("MAIL")) s = Stage::Mail;
    else if (is("RCPT")) s = Stage::Rcpt;
    else if (is("DATA")) s = Stage::Data;
    else if (is("QUIT")) s = Stage::Quit;
    if (s != Stage::Quit && !sentCommands_.empty() && sentCommands_.back() == Stage::Auth &&
        lastCode_ == 334)
      s = Stage::Auth;  // a step of the login, whatever it looks like: its text is never kept
    if (s == Stage::Mail) sizeDeclared = line.find(" SIZE=") != std::string_view::npos;
    if (s == Stage::Quit) quitSent_ = Clock::now();
    sentCommands_.push_back(s);
    awaiting_.push_back(s);
  }

  size_t ended() {
    if (!dataEnded) {
      dataEnded = true;
      awaiting_.push_back(Stage::EndOfData);
    }
    return 0;
  }

  MessageSource& source_;
  const std::chrono::seconds limit_;
  Clock::time_point lastActivity_ = Clock::now();  // a reply, or bytes taken
  curl_off_t lastBytes_ = 0;
  std::optional<Clock::time_point> quitSent_;
  std::deque<Stage> awaiting_;     // sent and not answered yet, oldest first
  std::vector<Stage> sentCommands_;
  int lastCode_ = 0;               // of the latest reply
  std::string pending_;            // lines of a reply still coming
  std::string outLine_;            // a command line partly sent
  uint64_t plainBytes_ = 0;
  DoubledDots dots_;
  bool sourceEnded_ = false;
};

// The callbacks. None lets an exception through to libcurl: each is
// noexcept, so one that did would end the program at once.

size_t on_reply(char* p, size_t size, size_t n, void* ud) noexcept {
  auto* ex = static_cast<Exchange*>(ud);
  try {
    ex->reply_line(std::string(p, size * n));
    return size * n;
  } catch (...) {
    ex->fail(std::current_exception());
    return 0;  // a short count ends the transfer
  }
}

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* ud) noexcept {
  auto* ex = static_cast<Exchange*>(ud);
  if (type != CURLINFO_HEADER_OUT) return 0;
  try {
    ex->sent(data, size);
  } catch (...) {
    ex->fail(std::current_exception());
  }
  return 0;
}

size_t on_read(char* buf, size_t size, size_t n, void* ud) noexcept {
  auto* ex = static_cast<Exchange*>(ud);
  try {
    return ex->read(buf, size * n);
  } catch (...) {
    ex->fail(std::current_exception());
    return CURL_READFUNC_ABORT;
  }
}

int on_progress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) noexcept {
  auto* ex = static_cast<Exchange*>(ud);
  try {
    return ex->should_stop(dlnow + ulnow) ? 1 : 0;
  } catch (...) {
    ex->fail(std::current_exception());
    return 1;
  }
}

// The one socket of the exchange: to the pinned peer, from the local
// address the greeting names.
curl_socket_t on_open_socket(void* ud, curlsocktype purpose, curl_sockaddr* a) noexcept {
  auto* ex = static_cast<Exchange*>(ud);
  if (purpose != CURLSOCKTYPE_IPCXN || ex->sock >= 0 || !ex->peer.same(&a->addr, a->addrlen))
    return CURL_SOCKET_BAD;
  const int fd = socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  if (bind(fd, ex->local.sa(), ex->local.len) != 0) {
    close(fd);
    return CURL_SOCKET_BAD;
  }
  ex->sock = fd;
  return fd;
}

int on_close_socket(void* ud, curl_socket_t fd) noexcept {
  auto* ex = static_cast<Exchange*>(ud);
  if (fd == ex->sock) ex->sock = -1;
  return close(fd);
}

bool is_tls_error(CURLcode rc) {
  switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default: return false;
  }
}

// The server's refusal of one command, in our words.
Failure refusal(const Reply& r, const Exchange& ex, const Where& w) {
  const std::string said = ": it said \"" + r.text + "\"; nothing was sent";
  const std::string server = w.server();
  if (r.stage != Stage::Greeting && (r.code == 530 || r.code == 538)) {
    if (contains_word(r.text, "TLS") || r.code == 538)  // "Must issue a STARTTLS command first"
      return Failure(code::kAuthFailed, server + " refused " + command_name(r.stage) +
                                            " on a connection that is not secure (it asks for "
                                            "STARTTLS first)" + said);
    return Failure(code::kAuthFailed,
                   server + " refused " + command_name(r.stage) + " without a login" + said);
  }
  switch (r.stage) {
    case Stage::Greeting:
      return Failure(code::kCannotConnect, server + " refused the connection" + said);
    case Stage::Ehlo:
    case Stage::Helo:
      return Failure(code::kCannotConnect, server + " refused our greeting (" +
                                               command_name(r.stage) + " " + ex.domain + ")" +
                                               said);
    case Stage::StartTls:
      return Failure(code::kCannotConnect,
                     server + " refused STARTTLS, which this connection requires" + said);
    case Stage::Auth:
      return Failure(code::kAuthFailed, server + " refused the login of \"" + w.user + "\"" + said);
    case Stage::Mail:
      if (ex.sizeDeclared && (r.code == 552 || r.code == 452))
        return Failure(code::kSendFailed, server + " refused the message for its size (" +
                                              std::to_string(*ex.declared) + " bytes)" + said);
      return Failure(code::kSenderRejected, server + " refused the sender <" + w.from + ">" + said);
    case Stage::Rcpt: {
      size_t k = 0;
      for (const Reply& x : ex.replies) k += x.stage == Stage::Rcpt;
      const std::string who = k >= 1 && k <= w.recipients.size()
                                  ? "the recipient <" + w.recipients[k - 1] + ">"
                                  : "a recipient";
      return Failure(code::kRecipientsRejected, server + " refused " + who + said);
    }
    case Stage::Data:
      return Failure(code::kSendFailed, server + " refused to take the message (DATA)" + said);
    case Stage::EndOfData:
      return Failure(code::kSendFailed, server + " refused the message: it said \"" + r.text +
                                            "\"; it was not delivered");
    default:
      return Failure(code::kSendFailed, server + " refused " + command_name(r.stage) + said);
  }
}

// Our words for what went wrong, from where the exchange stopped.
Failure classify(CURLcode rc, const std::string& detail, const Exchange& ex, const Where& w,
                 bool implicitTls, bool tlsDone) {
  const std::string server = w.server();
  const bool timedOut = rc == CURLE_OPERATION_TIMEDOUT || ex.stalled;
  const Reply* last = ex.replies.empty() ? nullptr : &ex.replies.back();
  // libcurl's words, except for a plain hang-up, where they add nothing.
  const bool hungUp = rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING;
  const std::string why = hungUp ? "the connection was closed" : detail;
  const std::string aside = hungUp ? "" : " (" + detail + ")";

  if (ex.dataEnded) {
    if (const Reply* end = ex.reply_to(Stage::EndOfData)) return refusal(*end, ex, w);
    return Failure(code::kConnectionDropped,
                   server + " gave no answer to the end of the message (" +
                       (timedOut ? "none within " + w.seconds() : why) +
                       "); delivery is uncertain, the message may or may not have arrived");
  }
  if (ex.dataStarted) {
    if (timedOut)
      return Failure(code::kConnectionDropped,
                     server + " took no part of the message for " + w.seconds() +
                         "; the transfer was stopped before the end of the message, so "
                         "nothing was delivered");
    return Failure(code::kConnectionDropped,
                   "The connection to the SMTP server " + w.at() +
                       " was lost while the message was being sent (" + why +
                       "); the message was not completed, so nothing was delivered");
  }
  if (const auto waiting = ex.unanswered()) {
    if (timedOut)
      return Failure(code::kConnectionDropped, server + " gave no answer to " +
                                                   command_name(*waiting) + " within " +
                                                   w.seconds() + "; nothing was sent");
    return Failure(code::kConnectionDropped, server + " closed the connection without answering " +
                                                 command_name(*waiting) + aside +
                                                 "; nothing was sent");
  }
  if (last && (last->code < 200 || last->code >= 400)) return refusal(*last, ex, w);

  // Nothing is unanswered: the step after the last reply failed.
  const bool inTls = last ? last->stage == Stage::StartTls : implicitTls && !tlsDone;
  if (inTls || is_tls_error(rc)) {
    if (timedOut)
      return Failure(code::kCannotConnect, server + " did not complete the secure connection "
                                                   "(TLS) within " + w.seconds() +
                                                   "; nothing was sent");
    return Failure(code::kCannotConnect,
                   "No trusted secure connection to the SMTP server " + w.at() + ": " + detail);
  }
  if (!last) {
    if (rc == CURLE_COULDNT_CONNECT)
      return Failure(code::kCannotConnect,
                     "Cannot connect to the SMTP server " + w.at() + ": " + detail);
    if (timedOut)
      return Failure(code::kCannotConnect,
                     server + " did not answer within " + w.seconds() + "; nothing was sent");
    return Failure(code::kConnectionDropped, server + " closed the connection before its greeting" +
                                                 aside + "; nothing was sent");
  }
  if (rc == CURLE_USE_SSL_FAILED && !ex.sent_any(Stage::StartTls))
    return Failure(code::kCannotConnect,
                   server + " does not offer STARTTLS, which this connection requires; nothing "
                            "was sent");
  if (rc == CURLE_LOGIN_DENIED && !ex.sent_any(Stage::Auth))
    return Failure(code::kAuthFailed, server + " offers no login method this program can use (" +
                                          (ex.authOffer.empty() ? "none" : ex.authOffer) +
                                          "); nothing was sent");
  return Failure(code::kSendFailed, "Sending through the SMTP server " + w.at() + " failed after " +
                                        command_name(last->stage) + " (" + detail +
                                        "); nothing was sent");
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

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(char* p) const { curl_free(p); }
};

// One try at the server through one of its addresses.
class Attempt {
 public:
  Attempt(MessageSource& message, const Where& w, bool implicitTls, const SmtpSettings& s,
          std::optional<uint64_t> declared, const Address& peer, const Address& local,
          Clock::time_point connectDeadline)
      : ex_(message, std::chrono::seconds(w.timeout), declared, peer, local), w_(w),
        implicitTls_(implicitTls) {
    ex_.domain = greeting_domain(local);
    CURL* h = curl_easy_init();
    if (!h) throw Failure(code::kSendFailed, "Cannot start the SMTP client (libcurl)");
    handle_.reset(h);

    std::unique_ptr<char, CurlFree> domain(
        curl_easy_escape(h, ex_.domain.data(), static_cast<int>(ex_.domain.size())));
    if (!domain) throw Failure(code::kSendFailed, "Cannot start the SMTP client (out of memory)");
    unsigned char raw[sizeof(in6_addr)];
    const bool numeric = inet_pton(AF_INET, w.host.c_str(), raw) == 1 ||
                         inet_pton(AF_INET6, w.host.c_str(), raw) == 1;
    const std::string hostInUrl = w.host.find(':') != std::string::npos ? "[" + w.host + "]" : w.host;
    url_ = std::string(implicitTls ? "smtps://" : "smtp://") + hostInUrl + ":" +
           std::to_string(w.port) + "/" + domain.get();
    if (!numeric) {
      pin_.reset(curl_slist_append(nullptr, (w.host + ":" + std::to_string(w.port) + ":" +
                                             peer.bracketed()).c_str()));
      if (!pin_) throw Failure(code::kSendFailed, "Cannot start the SMTP client (out of memory)");
    }
    for (const std::string& r : w.recipients) {
      curl_slist* more = curl_slist_append(rcpt_.get(), ("<" + r + ">").c_str());
      if (!more) throw Failure(code::kSendFailed, "Cannot start the SMTP client (out of memory)");
      if (!rcpt_) rcpt_.reset(more);
    }
    from_ = "<" + w.from + ">";

    // Each wait has the time limit; the connection phase (greeting to
    // login) ends at the deadline that connecting started with.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        connectDeadline - Clock::now());
    const long connectMs = std::max<long>(1, static_cast<long>(left.count()));

    VX_SET(h, CURLOPT_URL, url_.c_str());
    VX_SET(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (pin_) VX_SET(h, CURLOPT_RESOLVE, pin_.get());
    VX_SET(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    VX_SET(h, CURLOPT_OPENSOCKETDATA, &ex_);
    VX_SET(h, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    VX_SET(h, CURLOPT_CLOSESOCKETDATA, &ex_);
    VX_SET(h, CURLOPT_FORBID_REUSE, 1L);  // QUIT now, while the callbacks still watch
    VX_SET(h, CURLOPT_NOSIGNAL, 1L);
    VX_SET(h, CURLOPT_ERRORBUFFER, errbuf_);
    // The debug callback is how the commands are seen; it keeps only their
    // verbs, so the login never leaves libcurl.
    VX_SET(h, CURLOPT_DEBUGFUNCTION, on_debug);
    VX_SET(h, CURLOPT_DEBUGDATA, &ex_);
    VX_SET(h, CURLOPT_VERBOSE, 1L);
    if (s.tls && !implicitTls) VX_SET(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    VX_SET(h, CURLOPT_SSL_VERIFYPEER, 1L);
    VX_SET(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (s.authenticate && !s.user.empty()) {
      VX_SET(h, CURLOPT_USERNAME, s.user.c_str());
      VX_SET(h, CURLOPT_PASSWORD, s.password.c_str());
    }
    VX_SET(h, CURLOPT_MAIL_FROM, from_.c_str());
    VX_SET(h, CURLOPT_MAIL_RCPT, rcpt_.get());
    VX_SET(h, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 0L);  // every recipient or none
    VX_SET(h, CURLOPT_UPLOAD, 1L);
    if (declared) VX_SET(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*declared));
    VX_SET(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    VX_SET(h, CURLOPT_READFUNCTION, on_read);
    VX_SET(h, CURLOPT_READDATA, &ex_);
    VX_SET(h, CURLOPT_HEADERFUNCTION, on_reply);
    VX_SET(h, CURLOPT_HEADERDATA, &ex_);
    VX_SET(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    VX_SET(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, w.timeout);
    VX_SET(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    VX_SET(h, CURLOPT_XFERINFODATA, &ex_);
    VX_SET(h, CURLOPT_NOPROGRESS, 0L);
  }
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() {
    ex_.end_connection();  // nothing left for the cleanup to wait on
  }

  // Runs the exchange. Returns normally when the server took the message,
  // false when the connection itself could not be made (another address
  // may be tried), and raises Failure for anything else.
  bool run() {
    rc_ = curl_easy_perform(handle_.get());
    if (const Reply* end = ex_.reply_to(Stage::EndOfData); end && end->code / 100 == 2)
      return true;  // the server took the message; what follows cannot undo that
    if (ex_.error) std::rethrow_exception(ex_.error);
    if (rc_ == CURLE_COULDNT_CONNECT && ex_.replies.empty()) return false;
    throw failure();
  }

  Failure failure() const {
    const std::string detail = errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(rc_);
    curl_off_t tlsTime = 0;
    const bool tlsDone = curl_easy_getinfo(handle_.get(), CURLINFO_APPCONNECT_TIME_T, &tlsTime) ==
                             CURLE_OK && tlsTime > 0;
    return classify(rc_, detail, ex_, w_, implicitTls_, tlsDone);
  }

 private:
  char errbuf_[CURL_ERROR_SIZE] = {};
  Exchange ex_;  // declared before the handle: the handle goes first
  std::unique_ptr<curl_slist, CurlFree> pin_, rcpt_;
  std::unique_ptr<CURL, CurlFree> handle_;
  const Where& w_;
  const bool implicitTls_;
  std::string url_, from_;
  CURLcode rc_ = CURLE_OK;
};

class CurlTransport : public Transport {
 public:
  void send(const SmtpSettings& s, const Envelope& envelope, MessageSource& message) override;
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
  const long t = s.timeoutSeconds > 0 ? s.timeoutSeconds : 30;
  const Where w{host, port, t, s.user, envelope.from, envelope.recipients};
  std::optional<uint64_t> declared;
  if (const auto size = message.size(); size && *size > 0 && declares_size()) declared = size;

  try {
    const auto deadline = Clock::now() + std::chrono::seconds(t);
    const std::vector<Address> peers = resolve(host, port, deadline, w);
    std::string lastError;
    for (size_t i = 0; i < peers.size(); ++i) {
      const std::optional<Address> local = local_end_for(peers[i], lastError);
      if (!local) continue;
      Attempt attempt(message, w, implicitTls, s, declared, peers[i], *local, deadline);
      if (attempt.run()) return;
      // Not connected: nothing was said, so the next address may be tried.
      if (i + 1 == peers.size() || Clock::now() >= deadline) throw attempt.failure();
    }
    throw Failure(code::kCannotConnect,
                  "Cannot connect to the SMTP server " + w.at() + ": " + lastError);
  } catch (const Failure& f) {
    throw Failure(f.scode(), scrub(f.what(), s));
  }
}

}  // namespace

std::shared_ptr<Transport> make_smtp_transport() { return std::make_shared<CurlTransport>(); }

}  // namespace vx::messaging
