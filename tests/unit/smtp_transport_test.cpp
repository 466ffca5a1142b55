// The real transport against a scripted server: every wait ends within the
// configured time, once; a failure names the step the server stopped at,
// told from its replies; the message's size is declared and every byte
// arrives; nothing thrown in a callback passes through libcurl.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include "fake_smtp_server.h"
#include "messaging/failure.h"
#include "messaging/transport.h"

namespace m = vx::messaging;
using Clock = std::chrono::steady_clock;
using S = FakeSmtpServer::Stage;
using A = FakeSmtpServer::Act;

namespace {

// A message held in memory, with the size it declares, if any.
class TextSource : public m::MessageSource {
 public:
  explicit TextSource(std::string text, std::optional<uint64_t> size = std::nullopt)
      : text_(std::move(text)), size_(size) {}
  size_t read(char* buf, size_t n) override {
    n = std::min(n, text_.size() - at_);
    std::memcpy(buf, text_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::optional<uint64_t> size() const override { return size_; }

 private:
  std::string text_;
  std::optional<uint64_t> size_;
  size_t at_ = 0;
};

// A message of n bytes in lines of 78, made as it is read.
class LinesSource : public m::MessageSource {
 public:
  explicit LinesSource(size_t n) : left_(n) {}
  size_t read(char* buf, size_t n) override {
    n = std::min(n, left_);
    for (size_t i = 0; i < n; ++i, ++at_) buf[i] = at_ % 78 == 76 ? '\r' : at_ % 78 == 77 ? '\n' : 'x';
    left_ -= n;
    return n;
  }

 private:
  size_t left_;
  size_t at_ = 0;
};

const char kMessage[] = "Subject: hola\r\n\r\nhola\r\n";
const m::Envelope kEnvelope{"me@example.com", {"a@example.org", "b@example.org"}};

struct Outcome {
  std::optional<m::Failure> failure;
  double seconds = 0;
  FakeSmtpServer::Session seen;
};

struct Setup {
  std::vector<FakeSmtpServer::Step> steps;
  std::vector<std::string> extensions = {};
  bool tls = false;    // STARTTLS required
  bool login = false;  // AUTH when offered
};

// One send through a scripted server, timed.
Outcome send_through(const Setup& setup, long timeoutSeconds, m::MessageSource& message) {
  FakeSmtpServer server({setup.steps, setup.extensions});
  m::SmtpSettings s;
  s.server = "127.0.0.1";
  s.port = server.port();
  s.tls = setup.tls;
  s.authenticate = setup.login;
  s.user = "me@example.com";
  s.password = "pw-9";
  s.timeoutSeconds = timeoutSeconds;
  Outcome out;
  const auto start = Clock::now();
  try {
    m::make_smtp_transport()->send(s, kEnvelope, message);
  } catch (const m::Failure& f) {
    out.failure = f;
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.seen = server.finish();
  return out;
}

struct Case {
  const char* name;
  Setup setup;
  uint32_t scode;
  const char* words;
  bool endOfData;     // the server saw the end of the data
  size_t bytes = 0;   // the message: this many bytes of lines, or kMessage
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void expect_failed(const Outcome& out, uint32_t scode, const char* words) {
  ASSERT_TRUE(out.failure) << "the send succeeded";
  EXPECT_EQ(static_cast<uint32_t>(out.failure->scode()), scode) << out.failure->what();
  EXPECT_NE(std::string(out.failure->what()).find(words), std::string::npos)
      << out.failure->what();
}

void expect_failure(const Case& c, const Outcome& out) {
  expect_failed(out, c.scode, c.words);
  EXPECT_EQ(out.seen.endOfData, c.endOfData);
  EXPECT_TRUE(out.seen.ended) << "the connection was left open";
}

Outcome send_case(const Case& c, long timeoutSeconds) {
  if (c.bytes) {
    LinesSource lines(c.bytes);
    return send_through(c.setup, timeoutSeconds, lines);
  }
  TextSource text(kMessage);
  return send_through(c.setup, timeoutSeconds, text);
}

// A server that stops answering at any step: the send ends once the time
// limit has passed, and not much later (a second wait, as for QUIT, would
// double it), saying where it stopped.
class Stall : public ::testing::TestWithParam<Case> {};

constexpr long kLimit = 3;

TEST_P(Stall, EndsAfterTheTimeLimitOnce) {
  const Outcome out = send_case(GetParam(), kLimit);
  expect_failure(GetParam(), out);
  EXPECT_GE(out.seconds, kLimit - 0.05);
  EXPECT_LT(out.seconds, kLimit + 2.5);
}

const std::vector<std::string> kStartTls = {"STARTTLS"};
const std::vector<std::string> kAuth = {"AUTH PLAIN LOGIN"};

INSTANTIATE_TEST_SUITE_P(
    Steps, Stall,
    ::testing::Values(
        Case{"greeting", {{{S::Greeting, A::Stall}}}, 0x80040213,
             "did not answer within 3 seconds", false},
        Case{"EHLO", {{{S::Ehlo, A::Stall}}}, 0x80040212, "gave no answer to EHLO within 3 seconds",
             false},
        Case{"STARTTLS", {{{S::StartTls, A::Stall}}, kStartTls, true}, 0x80040212,
             "gave no answer to STARTTLS within 3 seconds", false},
        Case{"TLS handshake", {{{S::Tls, A::Stall}}, kStartTls, true}, 0x80040213,
             "did not complete the secure connection (TLS) within 3 seconds", false},
        Case{"AUTH", {{{S::Auth, A::Stall}}, kAuth, false, true}, 0x80040212,
             "gave no answer to the login (AUTH) within 3 seconds", false},
        Case{"MAIL", {{{S::Mail, A::Stall}}}, 0x80040212,
             "gave no answer to MAIL FROM within 3 seconds", false},
        Case{"RCPT", {{{S::Rcpt, A::Stall, "", 0, 2}}}, 0x80040212,
             "gave no answer to RCPT TO within 3 seconds", false},
        Case{"DATA", {{{S::Data, A::Stall}}}, 0x80040212, "gave no answer to DATA within 3 seconds",
             false},
        // Enough data to fill the socket buffers of a server that stops reading.
        Case{"data", {{{S::Message, A::Stall, "", 100000}}}, 0x80040212,
             "took no part of the message for 3 seconds; the transfer was stopped before the end "
             "of the message, so nothing was delivered",
             false, 16 << 20},
        Case{"end of data", {{{S::EndOfData, A::Stall}}}, 0x80040212,
             "gave no answer to the end of the message (none within 3 seconds); delivery is "
             "uncertain",
             true}));

// Refusals and closed connections end the send at once, whatever the time
// limit, with the step and the server's words.
class EndsAtOnce : public ::testing::TestWithParam<Case> {};

TEST_P(EndsAtOnce, WithTheStepAndTheServersWords) {
  const Outcome out = send_case(GetParam(), 20);
  expect_failure(GetParam(), out);
  EXPECT_LT(out.seconds, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EndsAtOnce,
    ::testing::Values(
        Case{"greeting refused", {{{S::Greeting, A::Reply, "554 5.3.2 no service here\r\n"}}},
             0x80040213, "refused the connection: it said \"554 5.3.2 no service here\"", false},
        Case{"closed at the greeting", {{{S::Greeting, A::Close}}}, 0x80040212,
             "closed the connection before its greeting", false},
        Case{"EHLO and HELO refused",
             {{{S::Ehlo, A::Reply, "502 5.5.1 no EHLO\r\n"},
               {S::Helo, A::Reply, "550 5.7.1 give a fully qualified name\r\n"}}},
             0x80040213, "refused our greeting (HELO ", false},
        Case{"EHLO refused, STARTTLS required", {{{S::Ehlo, A::Reply, "550 5.7.1 no\r\n"}}, {}, true},
             0x80040213, "refused our greeting (EHLO ", false},
        Case{"closed at EHLO", {{{S::Ehlo, A::Close}}}, 0x80040212,
             "closed the connection without answering EHLO", false},
        Case{"STARTTLS not offered", {{}, {"8BITMIME"}, true}, 0x80040213,
             "does not offer STARTTLS, which this connection requires", false},
        Case{"STARTTLS refused", {{{S::StartTls, A::Reply, "454 4.7.0 TLS not available\r\n"}}, kStartTls, true},
             0x80040213, "refused STARTTLS, which this connection requires: it said \"454 4.7.0",
             false},
        Case{"login refused", {{{S::Auth, A::Reply, "535 5.7.8 bad credentials\r\n"}}, kAuth, false, true},
             0x80040215, "refused the login of \"me@example.com\": it said \"535 5.7.8", false},
        Case{"no usable login method", {{}, {"AUTH XOAUTH9"}, false, true}, 0x80040215,
             "offers no login method this program can use (AUTH XOAUTH9)", false},
        Case{"STARTTLS first",
             {{{S::Mail, A::Reply, "530 5.7.0 Must issue a STARTTLS command first\r\n"}}},
             0x80040215, "refused MAIL FROM on a connection that is not secure", false},
        Case{"login first", {{{S::Mail, A::Reply, "530 5.7.0 Authentication required\r\n"}}},
             0x80040215, "refused MAIL FROM without a login", false},
        Case{"sender refused", {{{S::Mail, A::Reply, "553 5.7.1 not yours\r\n"}}}, 0x8004020E,
             "refused the sender <me@example.com>: it said \"553 5.7.1 not yours\"", false},
        Case{"second recipient refused", {{{S::Rcpt, A::Reply, "550 5.1.1 no such user\r\n", 0, 2}}},
             0x8004020F, "refused the recipient <b@example.org>: it said \"550 5.1.1", false},
        Case{"closed at RCPT", {{{S::Rcpt, A::Close}}}, 0x80040212,
             "closed the connection without answering RCPT TO", false},
        Case{"DATA refused", {{{S::Data, A::Reply, "554 5.5.0 no thanks\r\n"}}}, 0x80040211,
             "refused to take the message (DATA): it said \"554 5.5.0", false},
        // More data than the socket buffers hold: it cannot all have been written.
        Case{"closed in the data", {{{S::Message, A::Close, "", 1000}}}, 0x80040212,
             "was lost while the message was being sent", false, 16 << 20},
        Case{"closed after the data", {{{S::EndOfData, A::Close}}}, 0x80040212,
             "gave no answer to the end of the message (", true},
        Case{"message refused", {{{S::EndOfData, A::Reply, "554 5.6.0 message refused\r\n"}}},
             0x80040211, "refused the message: it said \"554 5.6.0 message refused\"", true},
        // QUIT after a failure gets a short while for its answer, not the limit.
        Case{"refused, then silent",
             {{{S::Rcpt, A::Reply, "550 5.1.1 no such user\r\n"}, {S::Quit, A::Stall}}},
             0x8004020F, "refused the recipient <a@example.org>", false}));

TEST(Transport, SendsTheMessageAndLogsInWhereTheServerOffersIt) {
  TextSource message(kMessage);
  const Outcome out = send_through({{}, kAuth, false, true}, 20, message);
  ASSERT_FALSE(out.failure) << out.failure->what();
  const auto& c = out.seen.commands;
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[0].rfind("EHLO ", 0), 0u);
  EXPECT_EQ(c[1], "AUTH PLAIN");
  EXPECT_EQ(c[2], "AG1lQGV4YW1wbGUuY29tAHB3LTk=");  // "\0me@example.com\0pw-9"
  EXPECT_EQ(c[3], "MAIL FROM:<me@example.com>");
  EXPECT_EQ(c[4], "RCPT TO:<a@example.org>");
  EXPECT_EQ(c[5], "RCPT TO:<b@example.org>");
  EXPECT_EQ(c[6], "DATA");
  EXPECT_EQ(c[7], "QUIT");
  EXPECT_EQ(out.seen.data, std::string(kMessage) + ".\r\n");
}

// The message was taken at the end of the data: a server that then never
// answers QUIT neither turns it into a failure nor holds the send.
TEST(Transport, TheServersAcceptanceStandsWhateverFollows) {
  TextSource message(kMessage);
  const Outcome out = send_through({{{S::Quit, A::Stall}}}, 20, message);
  EXPECT_FALSE(out.failure) << out.failure->what();
  EXPECT_TRUE(out.seen.endOfData);
  EXPECT_LT(out.seconds, 10);
}

// libcurl doubles a dot at the start of a line and ends the upload when
// the count of bytes it wrote, dots included, reaches the declared size.
// The first block (the upload buffer, 512 KiB) holds dotted lines and the
// message is as long as that block with its dots doubled, so a declaration
// that left the dots out would end the message right after that block.
std::string dotted_message() {
  std::string text = ".Subject: dots\r\n\r\n";
  for (int i = 0; i < 10; ++i) text += ".line\r\n..two\r\n";
  text += std::string(512 * 1024 - text.size() - 2, 'x') + "\r\n";
  text += "tail\r\n.\r\n.the end, ok";  // as long as the dots of the first block; no line end
  return text;
}

// The dots SMTP doubles, counted over a message given in pieces.
TEST(TransportSize, DoubledDotsAreThoseThatBeginALine) {
  struct Row {
    std::vector<std::string> pieces;
    uint64_t dots;
  };
  const Row rows[] = {
      {{""}, 0},
      {{"."}, 1},                      // the message begins a line
      {{"a.b\r\n.c\r\n..d"}, 2},     // only the first dot of "..d"
      {{"a\r\n", ".b"}, 1},            // across pieces
      {{"a\r", "\n", "."}, 1},
      {{"a\r\r\n.b"}, 1},
      {{"a\n.b\r.c"}, 0},              // a lone LF or CR ends no line
      {{"\r\n.\r\n.\r\n"}, 2},
      {{"a\r", "\n.b"}, 1},            // a piece that begins with the LF
      {{"\r\n", "\r\n."}, 1},
      {{"x\n", "."}, 0},                // a lone LF before the piece
      {{"a\r\n", "", ".", "\r", "\n.."}, 2},  // empty pieces change nothing
  };
  for (const Row& r : rows) {
    m::DoubledDots dots;
    for (const std::string& p : r.pieces) dots.add(p.data(), p.size());
    EXPECT_EQ(dots.count(), r.dots) << ::testing::PrintToString(r.pieces);
  }
}

TEST(TransportSize, DeclaredWithItsDoubledDotsAndEveryByteArrives) {
  const std::string text = dotted_message();
  ASSERT_EQ(text.size(), 524309u);
  m::DoubledDots dots;  // as a composer counts them
  dots.add(text.data(), text.size());
  EXPECT_EQ(dots.count(), 23u);  // 1 + 2 * 10 + 2
  TextSource message(text, text.size() + dots.count());
  const Outcome out = send_through({{}, {"SIZE 100000000"}}, 20, message);
  ASSERT_FALSE(out.failure) << out.failure->what();
  EXPECT_EQ(out.seen.commands.at(1), "MAIL FROM:<me@example.com> SIZE=524332");
  std::string stuffed = "." + text;
  for (size_t at = 0; (at = stuffed.find("\r\n.", at)) != std::string::npos; at += 4)
    stuffed.insert(at + 2, ".");
  EXPECT_EQ(stuffed.size(), 524332u);
  EXPECT_EQ(out.seen.data, stuffed + "\r\n.\r\n");
}

// A source whose size leaves its dots out: the send fails before the end
// of the data instead of delivering a message cut short.
TEST(TransportSize, AMessageLongerThanDeclaredIsNeverCutShort) {
  const std::string text = dotted_message();
  TextSource message(text, text.size());
  const Outcome out = send_through({{}, {"SIZE 100000000"}}, 20, message);
  expect_failed(out, 0x80040211,
                "longer than the 524309 bytes declared for it; the transfer was stopped before "
                "the end of the message, so nothing was delivered");
  EXPECT_FALSE(out.seen.endOfData);
  EXPECT_LT(out.seconds, 10);
}

TEST(TransportSize, DeclaredOnlyWhenKnownAndAnnounced) {
  struct Row {
    std::optional<uint64_t> size;
    std::vector<std::string> extensions;
    const char* mail;
  };
  const Row rows[] = {
      {23, {"SIZE 1000"}, "MAIL FROM:<me@example.com> SIZE=23"},
      {std::nullopt, {"SIZE 1000"}, "MAIL FROM:<me@example.com>"},
      {23, {"8BITMIME"}, "MAIL FROM:<me@example.com>"},
  };
  for (const Row& r : rows) {
    TextSource message(kMessage, r.size);
    const Outcome out = send_through({{}, r.extensions}, 20, message);
    ASSERT_FALSE(out.failure) << out.failure->what();
    EXPECT_EQ(out.seen.commands.at(1), r.mail);
  }
}

TEST(TransportSize, TooLargeIsRefusedBeforeTheData) {
  TextSource message(kMessage, 23);
  const Outcome out = send_through(
      {{{S::Mail, A::Reply, "552 5.3.4 Message size exceeds fixed limit\r\n"}}, {"SIZE 10"}}, 20,
      message);
  expect_failed(out, 0x80040211,
                "refused the message for its size (23 bytes): it said \"552 5.3.4 Message size "
                "exceeds fixed limit\"; nothing was sent");
  for (const std::string& c : out.seen.commands) EXPECT_NE(c, "DATA");
}

// Whatever the message source throws ends the send with that exception,
// once libcurl has returned: the connection is closed at once (the server
// is taking data, so it would not answer QUIT) and nothing is delivered.
struct NotAnException {
  int code;
};

class ThrowingSource : public m::MessageSource {
 public:
  explicit ThrowingSource(std::function<void()> raise) : raise_(std::move(raise)) {}
  size_t read(char* buf, size_t n) override {
    if (calls_++ == 0) {
      std::memcpy(buf, kMessage, std::min(n, sizeof kMessage - 1));
      return std::min(n, sizeof kMessage - 1);
    }
    raise_();
    return 0;
  }

 private:
  std::function<void()> raise_;
  int calls_ = 0;
};

TEST(TransportCallbacks, ASourceThrowingAnythingEndsTheSendCleanly) {
  ThrowingSource message([] { throw NotAnException{7}; });
  FakeSmtpServer server({});
  m::SmtpSettings s;
  s.server = "127.0.0.1";
  s.port = server.port();
  s.timeoutSeconds = 20;
  const auto start = Clock::now();
  try {
    m::make_smtp_transport()->send(s, kEnvelope, message);
    ADD_FAILURE() << "the send succeeded";
  } catch (const NotAnException& e) {
    EXPECT_EQ(e.code, 7);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  const auto seen = server.finish();
  EXPECT_FALSE(seen.endOfData);
  EXPECT_TRUE(seen.ended);
}

TEST(TransportCallbacks, ASourceFailureKeepsItsWords) {
  ThrowingSource message(
      [] { throw m::Failure(m::code::kAccessDenied, "The attachment cannot be read"); });
  const Outcome out = send_through({{}}, 20, message);
  expect_failed(out, 0x80070005, "The attachment cannot be read");
  if (out.failure) {
    EXPECT_STREQ(out.failure->what(), "The attachment cannot be read");  // word for word
  }
  EXPECT_FALSE(out.seen.endOfData);
  EXPECT_LT(out.seconds, 1.5);
}

}  // namespace
