// The built-in "CDO.Configuration" and "CDO.Message" as MAIN reaches them:
// through the bridge, with upper-case member names. Sending goes to a fake
// transport that records what the message would hand to the server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "messaging/components.h"
#include "messaging/message.h"
#include "platform/automation.h"
#include "platform/error.h"
#include "platform/text.h"

namespace m = vx::messaging;
using vx::Value;

namespace {

const std::string kNs = "http://schemas.microsoft.com/cdo/configuration/";

class FakeTransport : public m::Transport {
 public:
  int sends = 0;
  m::SmtpSettings settings;
  m::Envelope envelope;
  std::string bytes;
  void send(const m::SmtpSettings& s, const m::Envelope& e, m::MessageSource& src) override {
    ++sends;
    settings = s;
    envelope = e;
    char buf[4096];
    for (size_t n; (n = src.read(buf, sizeof buf)) > 0;) bytes.append(buf, n);
  }
};

Value T(const std::string& s) { return Value::text(s); }

class Component : public ::testing::Test {
 public:
  void SetUp() override {
    m::register_components();
    cfg = vx::CREATEOBJECT(T("CDO.Configuration"));
    transport = std::make_shared<FakeTransport>();
    msg = Value::object(std::make_shared<vx::AutoObject>(
        vx::AutoObject{std::make_shared<m::Message>(transport), "CDO.Message"}));
  }
  void set_field(const std::string& name, const Value& v) {
    Value fields = vx::send(cfg, "FIELDS");
    vx::send(vx::send(fields, "ITEM", {T(kNs + name)}), "_VALUE", {v});
  }
  Value field(const std::string& name) {
    return vx::send(vx::send(vx::send(cfg, "FIELDS"), "ITEM", {T(kNs + name)}), "VALUE");
  }
  void update() { vx::send(vx::send(cfg, "FIELDS"), "UPDATE"); }
  void configure() {
    set_field("sendusing", Value::int32(2));
    set_field("smtpserver", T("mail.example.test"));
    set_field("smtpserverport", Value::int32(587));
    set_field("smtpusessl", Value::int32(1));
    set_field("smtpauthenticate", Value::logical(true));
    set_field("sendusername", T("me@example.com"));
    set_field("sendpassword", T("pw"));
    set_field("smtpconnectiontimeout", Value::int32(60));
    update();
  }
  void address(const std::string& to, const std::string& cc = "", const std::string& bcc = "") {
    vx::send(msg, "_CONFIGURATION", {cfg});
    vx::send(msg, "_FROM", {T("\"Me\"<me@example.com>")});
    vx::send(msg, "_TO", {T(to)});
    vx::send(msg, "_CC", {T(cc)});
    vx::send(msg, "_BCC", {bcc.empty() ? Value() : T(bcc)});
  }

  Value cfg, msg;
  std::shared_ptr<FakeTransport> transport;
};

TEST_F(Component, FieldsReadBackWithTheirKinds) {
  set_field("smtpserverport", Value::int32(25));
  set_field("smtpusessl", Value::number(1.5));
  set_field("smtpauthenticate", Value::logical(true));
  set_field("sendusername", T("usuario ñ"));
  set_field("smtpserver", Value());
  set_field("any/Other Name", Value::int64(int64_t{1} << 40));
  update();
  EXPECT_EQ(field("smtpserverport").kind(), Value::Kind::Int32);
  EXPECT_EQ(field("smtpserverport").integer(), 25);
  EXPECT_EQ(field("smtpusessl").kind(), Value::Kind::Double);
  EXPECT_EQ(field("smtpusessl").dbl(), 1.5);
  EXPECT_EQ(field("smtpauthenticate").kind(), Value::Kind::Logical);
  EXPECT_TRUE(field("smtpauthenticate").boolean());
  EXPECT_EQ(field("sendusername").str(), "usuario ñ");
  EXPECT_TRUE(field("smtpserver").absent());
  EXPECT_EQ(field("ANY/OTHER NAME").integer(), int64_t{1} << 40);
  EXPECT_TRUE(field("never-set").absent());
}

TEST_F(Component, CommittedSettingsReachTheTransportAndLaterAssignmentsDoNot) {
  configure();
  set_field("smtpserver", T("not-committed.example"));  // no UPDATE after it
  address("to@example.org");
  vx::send(msg, "SEND");
  ASSERT_EQ(transport->sends, 1);
  EXPECT_EQ(transport->settings.server, "mail.example.test");
  EXPECT_EQ(transport->settings.port, 587);
  EXPECT_TRUE(transport->settings.tls);
  EXPECT_TRUE(transport->settings.authenticate);
  EXPECT_EQ(transport->settings.user, "me@example.com");
  EXPECT_EQ(transport->settings.password, "pw");
  EXPECT_EQ(transport->settings.timeoutSeconds, 60);
}

TEST_F(Component, SendFailsWithoutACommittedConfiguration) {
  struct Case { const char* what; std::function<void(Component&)> prepare; };
  const Case cases[] = {
      {"never assigned", [](Component& c) { vx::send(c.msg, "_CONFIGURATION", {Value()}); }},
      {"assigned, not committed",
       [](Component& c) {
         c.set_field("smtpserver", T("mail.example.test"));
         vx::send(c.msg, "_CONFIGURATION", {c.cfg});
       }},
  };
  for (const Case& c : cases) {
    SetUp();
    c.prepare(*this);
    vx::send(msg, "_FROM", {T("me@example.com")});
    vx::send(msg, "_TO", {T("to@example.org")});
    auto e = vx::guarded([&] { vx::send(msg, "SEND"); });
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e->osCode, vx::DISP_E_EXCEPTION_) << c.what;
    EXPECT_NE(e->description.find("(0x80040220)"), std::string::npos) << e->description;
    EXPECT_EQ(transport->sends, 0) << c.what;
  }
}

TEST_F(Component, MessagePropertiesReadBackAndUnknownMembersAreMissing) {
  vx::send(msg, "_SUBJECT", {T("Asunto ñ")});
  vx::send(msg, "_MDNREQUESTED", {Value::logical(true)});
  vx::send(msg, "_TEXTBODY", {T("uno\r\ndos")});
  EXPECT_EQ(vx::send(msg, "SUBJECT").str(), "Asunto ñ");
  EXPECT_TRUE(vx::send(msg, "MDNREQUESTED").boolean());
  EXPECT_EQ(vx::send(msg, "textbody").str(), "uno\r\ndos");
  vx::send(msg, "_CONFIGURATION", {cfg});
  EXPECT_EQ(vx::send(msg, "CONFIGURATION").obj()->disp, cfg.obj()->disp);
  auto e = vx::guarded([&] { vx::send(msg, "_NOSUCHPROPERTY", {T("x")}); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->subCode, 1008);
  EXPECT_EQ(e->osCode, vx::DISP_E_UNKNOWNNAME_);
}

TEST_F(Component, EnvelopeHoldsEveryDistinctRecipientAndBccStaysOutOfTheMessage) {
  configure();
  address("\"Uno, A\" <uno@example.org>; dos@example.org", "tres@example.org, UNO@EXAMPLE.ORG",
          "oculto@example.org, dos@Example.Org");
  vx::send(msg, "_TEXTBODY", {T("Hola")});
  vx::send(msg, "SEND");
  EXPECT_EQ(transport->envelope.from, "me@example.com");
  EXPECT_EQ(transport->envelope.recipients,
            (std::vector<std::string>{"uno@example.org", "dos@example.org", "tres@example.org",
                                      "UNO@EXAMPLE.ORG", "oculto@example.org"}));
  EXPECT_EQ(transport->bytes.find("oculto"), std::string::npos);
  EXPECT_EQ(transport->bytes.find("Bcc"), std::string::npos);
  EXPECT_NE(transport->bytes.find("\r\n\r\nHola"), std::string::npos);
}

TEST_F(Component, MdnRequestedAddsDispositionNotificationTo) {
  configure();
  address("to@example.org");
  for (bool mdn : {false, true}) {
    vx::send(msg, "_MDNREQUESTED", {Value::logical(mdn)});
    transport->bytes.clear();
    vx::send(msg, "SEND");
    EXPECT_EQ(transport->bytes.find("Disposition-Notification-To: Me <me@example.com>") !=
                  std::string::npos,
              mdn);
  }
}

TEST_F(Component, BadAddressOrMissingPartyFailsBeforeTheTransport) {
  struct Case { const char* from; const char* to; uint32_t scode; };
  const Case cases[] = {
      {"me@example.com", "bad@@example.org", 0x8004020F},
      {"me@example.com", "", 0x8004020C},
      {"", "to@example.org", 0x8004020D},
      {"a@example.com, b@example.com", "to@example.org", 0x8004020E},
  };
  configure();
  vx::send(msg, "_CONFIGURATION", {cfg});
  for (const Case& c : cases) {
    vx::send(msg, "_FROM", {T(c.from)});
    vx::send(msg, "_TO", {T(c.to)});
    auto e = vx::guarded([&] { vx::send(msg, "SEND"); });
    ASSERT_TRUE(e) << c.to;
    char code[16];
    std::snprintf(code, sizeof code, "(0x%08X)", c.scode);
    EXPECT_NE(e->description.find(code), std::string::npos) << e->description;
  }
  EXPECT_EQ(transport->sends, 0);
}

TEST_F(Component, AddAttachmentChecksThePathAtOnce) {
  auto dir = std::filesystem::temp_directory_path() / ("vx_att_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ok.txt") << "data";
  struct Case { std::string path; uint32_t scode; };
  const Case cases[] = {
      {(dir / "missing.txt").string(), 0x80070002},
      {(dir / "ok.txt" / "below").string(), 0x80070002},
      {dir.string(), 0x80070005},
      {"/dev/null", 0x80070005},
  };
  for (const Case& c : cases) {
    auto e = vx::guarded([&] { vx::send(msg, "ADDATTACHMENT", {T(c.path)}); });
    ASSERT_TRUE(e) << c.path;
    EXPECT_EQ(e->subCode, 1007);
    char code[16];
    std::snprintf(code, sizeof code, "(0x%08X)", c.scode);
    EXPECT_NE(e->description.find(code), std::string::npos) << e->description;
    EXPECT_NE(e->description.find(c.path), std::string::npos) << e->description;
  }
  EXPECT_FALSE(vx::guarded([&] { vx::send(msg, "ADDATTACHMENT", {T((dir / "ok.txt").string())}); }));
  std::filesystem::remove_all(dir);
}

}  // namespace
