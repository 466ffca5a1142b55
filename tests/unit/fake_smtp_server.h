// A one-connection SMTP server on 127.0.0.1 for tests of the transport's
// time limits: it answers plainly until the end of the data and then does
// what the test asks. Every wait is bounded, so it never hangs a test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

class FakeSmtpServer {
 public:
  enum class Mode {
    NoGreeting,      // accept, then say nothing
    SilentAfterData, // take the whole message, never answer it
    CloseAfterData,  // take the whole message, hang up without answer
    RefuseData,      // answer the end of data with 554
    StallInData,     // after 354, read nothing more
  };

  explicit FakeSmtpServer(Mode mode) : mode_(mode) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listen_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSmtpServer() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  int port() const { return port_; }
  bool gotEndOfData() const { return endOfData_; }

 private:
  // Waits up to 200 ms for data; false when the wait should end.
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 200) > 0;
  }
  void say(int fd, const char* s) { (void)!write(fd, s, std::char_traits<char>::length(s)); }

  void serve() {
    int fd = -1;
    for (int i = 0; i < 100 && !stop_ && fd < 0; ++i)
      if (readable(listen_)) fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (mode_ != Mode::NoGreeting) say(fd, "220 fake ESMTP\r\n");
    std::string in;
    bool data = false;
    while (!stop_) {
      if (data && mode_ == Mode::StallInData) {
        readable(listen_);  // just wait
        continue;
      }
      if (!readable(fd)) continue;
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      if (data) {
        if (in.find("\r\n.\r\n") == std::string::npos) continue;
        endOfData_ = true;
        if (mode_ == Mode::CloseAfterData) break;
        if (mode_ == Mode::RefuseData) say(fd, "554 5.6.0 message refused\r\n");
        data = false;
        in.clear();
        continue;
      }
      for (size_t eol; !data && (eol = in.find("\r\n")) != std::string::npos;) {
        const std::string line = in.substr(0, eol);
        in.erase(0, eol + 2);
        if (line.rfind("EHLO", 0) == 0 || line.rfind("HELO", 0) == 0) say(fd, "250 fake\r\n");
        else if (line.rfind("DATA", 0) == 0) { say(fd, "354 go ahead\r\n"); data = true; }
        else if (line.rfind("QUIT", 0) == 0) { say(fd, "221 bye\r\n"); stop_ = true; }
        else say(fd, "250 ok\r\n");
      }
    }
    close(fd);
  }

  Mode mode_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> endOfData_{false};
  std::thread thread_;
};
