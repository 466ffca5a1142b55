// A scripted one-connection SMTP server on loopback for the transport's
// tests. It answers like a plain server, except where its script says to
// act at a stage: stall there (read and say nothing more), close the
// connection, or give another reply. It cannot speak TLS: after its 220 to
// STARTTLS it closes the connection unless the script says otherwise.
// Every wait is bounded, so it never hangs a test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

class FakeSmtpServer {
 public:
  enum class Stage { Greeting, Ehlo, Helo, StartTls, Tls, Auth, Mail, Rcpt, Data, Message, EndOfData, Quit };
  enum class Act { Stall, Close, Reply };
  struct Step {
    Stage stage;
    Act act;
    std::string reply = {};  // Act::Reply: the whole reply, CR LF included
    size_t atByte = 0;       // Stage::Message: once this many bytes of data came (1 or more)
    int nth = 1;             // the nth command of its kind (RCPT 2: the second)
  };
  struct Script {
    std::vector<Step> steps;
    std::vector<std::string> extensions;  // EHLO keywords, as "SIZE 1000"
    std::string address = "127.0.0.1";    // where to listen
  };
  // What the server saw, once it has finished.
  struct Session {
    std::vector<std::string> commands;  // every line outside the data
    std::string data;                   // the bytes after 354, end of data included
    bool endOfData = false;             // the end of the data came
    bool ended = false;                 // the connection is closed at both ends
    std::string peer;                   // the client's address
  };

  explicit FakeSmtpServer(Script script) : script_(std::move(script)) {
    const bool v6 = script_.address.find(':') != std::string::npos;
    listen_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      inet_pton(AF_INET6, script_.address.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      inet_pton(AF_INET, script_.address.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&ss), &len) != 0 || listen(listen_, 1) != 0)
      throw std::runtime_error("fake SMTP server: cannot listen on " + script_.address + ": " +
                               std::strerror(errno));
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSmtpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    close(listen_);
  }
  FakeSmtpServer(const FakeSmtpServer&) = delete;
  FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

  int port() const { return port_; }

  // Stops the server and tells what it saw. Call it after the client is done.
  Session finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) {
      // Whatever the client left unread, a closed connection ends in EOF.
      char buf[65536];
      for (;;) {
        if (!readable(fd_, 2000)) break;
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) continue;
        seen_.ended = n == 0 || errno == ECONNRESET;
        break;
      }
    }
    return seen_;
  }

 private:
  static bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }
  void say(const std::string& s) { (void)!write(fd_, s.data(), s.size()); }

  // The step for this stage and count, if the script has one.
  const Step* step(Stage s, int nth = 1) const {
    for (const Step& st : script_.steps)
      if (st.stage == s && st.nth == nth) return &st;
    return nullptr;
  }
  // Acts as scripted; false when the conversation is over. A reply stands
  // for the usual answer, which is then not given.
  bool act(const Step& st) {
    switch (st.act) {
      case Act::Stall: stalled_ = true; return true;
      case Act::Close:
        close(fd_);
        fd_ = -1;
        seen_.ended = true;
        return false;
      case Act::Reply: say(st.reply); return true;
    }
    return true;
  }

  void serve() {
    for (int i = 0; i < 50 && !stop_ && fd_ < 0; ++i) {
      if (!readable(listen_, 200)) continue;
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      fd_ = accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw = peer.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&peer)->sin_addr);
      if (fd_ >= 0) seen_.peer = inet_ntop(peer.ss_family, raw, text, sizeof text);
    }
    if (fd_ < 0) return;
    if (const Step* st = step(Stage::Greeting)) {
      if (!act(*st)) return;
    } else {
      say("220 fake.test ESMTP\r\n");
    }
    converse();
  }

  void converse() {
    std::string line;
    char buf[65536];
    while (!stop_) {
      if (stalled_) {
        readable(listen_, 50);  // wait for the end of the test, reading nothing
        continue;
      }
      size_t want = sizeof buf;
      if (inData_ && atByte_ && *atByte_ > seen_.data.size())
        want = std::min(want, *atByte_ - seen_.data.size());
      if (!readable(fd_, 200)) continue;
      const ssize_t n = read(fd_, buf, want);
      if (n <= 0) {
        seen_.ended = true;
        close(fd_);
        fd_ = -1;
        return;
      }
      for (ssize_t i = 0; i < n && fd_ >= 0 && !stalled_; ++i) {
        if (inData_) {
          if (!data_byte(buf[i])) return;
          continue;
        }
        line += buf[i];
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
          line.resize(line.size() - 2);
          if (!command(line)) return;
          line.clear();
        }
      }
    }
  }

  // One byte of the data; the end is "." alone on a line. Only the new
  // byte is looked at, whatever the size of the message.
  bool data_byte(char c) {
    seen_.data += c;
    static const char kEnd[] = "\r\n.\r\n";
    end_ = c == kEnd[end_] ? end_ + 1 : (c == '\r' ? 1 : 0);
    if (atByte_ && seen_.data.size() == *atByte_) {
      atByte_.reset();
      if (const Step* st = step(Stage::Message); st && !act(*st)) return false;
    }
    if (end_ == 5) {
      inData_ = false;
      seen_.endOfData = true;
      if (const Step* st = step(Stage::EndOfData)) return act(*st);
      say("250 2.0.0 queued as 1\r\n");
    }
    return true;
  }

  bool command(const std::string& line) {
    seen_.commands.push_back(line);
    if (authSteps_ > 0) {
      say(--authSteps_ > 0 ? "334 UGFzc3dvcmQ6\r\n" : "235 2.7.0 logged in\r\n");
      return true;
    }
    const std::string verb = vx::ascii_upper(line.substr(0, line.find_first_of(" :")));
    const Stage stage = verb == "EHLO"       ? Stage::Ehlo
                        : verb == "HELO"     ? Stage::Helo
                        : verb == "STARTTLS" ? Stage::StartTls
                        : verb == "AUTH"     ? Stage::Auth
                        : verb == "MAIL"     ? Stage::Mail
                        : verb == "RCPT"     ? Stage::Rcpt
                        : verb == "DATA"     ? Stage::Data
                        : verb == "QUIT"     ? Stage::Quit
                                             : Stage::Greeting;  // none: no step for it
    const int nth = ++counts_[static_cast<int>(stage)];
    if (stage != Stage::Greeting)
      if (const Step* st = step(stage, nth)) return act(*st);
    if (stage == Stage::Ehlo) {
      std::vector<std::string> lines{"fake.test"};
      lines.insert(lines.end(), script_.extensions.begin(), script_.extensions.end());
      std::string reply;
      for (size_t i = 0; i < lines.size(); ++i)
        reply += (i + 1 < lines.size() ? "250-" : "250 ") + lines[i] + "\r\n";
      say(reply);
    } else if (stage == Stage::StartTls) {
      say("220 2.0.0 ready\r\n");
      if (const Step* st = step(Stage::Tls)) return act(*st);
      return act(Step{Stage::Tls, Act::Close});
    } else if (stage == Stage::Auth) {
      // PLAIN: one more line unless given now; LOGIN: two unless the name is given.
      const bool login = line.find("LOGIN") != std::string::npos;
      const bool initial = std::count(line.begin(), line.end(), ' ') >= 2;
      authSteps_ = (login ? 2 : 1) - (initial ? 1 : 0);
      say(authSteps_ == 0 ? "235 2.7.0 logged in\r\n"
                          : (login && !initial ? "334 VXNlcm5hbWU6\r\n" : "334 \r\n"));
    } else if (stage == Stage::Data) {
      say("354 go ahead\r\n");
      inData_ = true;
      end_ = 2;  // just after the CR LF of DATA
      if (const Step* st = step(Stage::Message)) atByte_ = st->atByte;
    } else if (stage == Stage::Quit) {
      say("221 2.0.0 bye\r\n");
      close(fd_);
      fd_ = -1;
      seen_.ended = true;
      return false;
    } else {
      say("250 2.0.0 ok\r\n");
    }
    return true;
  }

  Script script_;
  int listen_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  Session seen_;
  bool stalled_ = false;
  bool inData_ = false;
  size_t end_ = 0;  // how much of CR LF "." CR LF was just seen
  std::optional<size_t> atByte_;
  int authSteps_ = 0;
  int counts_[16] = {};
};
