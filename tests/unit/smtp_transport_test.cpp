// The real transport's time limits and its answers after the end of the
// data, against a scripted server: a send always ends, after about the
// configured time, and says whether delivery is uncertain.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fake_smtp_server.h"
#include "messaging/composer.h"
#include "messaging/failure.h"
#include "messaging/transport.h"

namespace m = vx::messaging;
using Clock = std::chrono::steady_clock;

namespace {

struct Case {
  FakeSmtpServer::Mode mode;
  uint32_t scode;
  const char* words;
  bool endOfDataSeen;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.words; }

class TransportLimits : public ::testing::TestWithParam<Case> {};

TEST_P(TransportLimits, EndWithinTheConfiguredTime) {
  FakeSmtpServer server(GetParam().mode);
  m::SmtpSettings s;
  s.server = "127.0.0.1";
  s.port = server.port();
  s.timeoutSeconds = 1;
  m::MessageContent content;
  content.from = {"", "me@example.com"};
  content.to = {{"", "to@example.org"}};
  content.textBody = "hola";
  // Enough data to fill the socket buffers of a server that stops reading.
  const auto file = std::filesystem::temp_directory_path() /
                    ("vx_transport_" + std::to_string(getpid()) + ".bin");
  std::ofstream(file) << std::string(24 << 20, 'x');
  content.attachments = {file.string()};
  auto source = m::compose(content);
  std::filesystem::remove(file);  // open already: read from the open file
  const auto start = Clock::now();
  try {
    m::make_smtp_transport()->send(s, {"me@example.com", {"to@example.org"}}, *source);
    FAIL() << "the send succeeded";
  } catch (const m::Failure& f) {
    EXPECT_EQ(static_cast<uint32_t>(f.scode()), GetParam().scode) << f.what();
    EXPECT_NE(std::string(f.what()).find(GetParam().words), std::string::npos) << f.what();
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(server.gotEndOfData(), GetParam().endOfDataSeen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransportLimits,
    ::testing::Values(
        Case{FakeSmtpServer::Mode::NoGreeting, 0x80040213, "did not answer", false},
        Case{FakeSmtpServer::Mode::SilentAfterData, 0x80040212, "delivery is uncertain", true},
        Case{FakeSmtpServer::Mode::CloseAfterData, 0x80040212, "delivery is uncertain", true},
        Case{FakeSmtpServer::Mode::RefuseData, 0x80040211, "554 5.6.0 message refused", true},
        Case{FakeSmtpServer::Mode::StallInData, 0x80040212, "took no part of the message", false}));

}  // namespace
