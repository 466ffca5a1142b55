// The built-in "CDO.Configuration" and "CDO.Message" as MAIN reaches them:
// through the bridge, with upper-case member names. Sending goes to a fake
// transport that records what the message would hand to the server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <type_traits>

#include "messaging/automation_object.h"
#include "messaging/components.h"
#include "messaging/message.h"
#include "mime_reader.h"
#include "platform/automation.h"
#include "platform/error.h"
#include "platform/text.h"

namespace m = vx::messaging;
using vx::Value;

namespace {

// Every configuration field is addressed by this prefix joined to its short name, so set_field and
// field pass only the joined text to ITEM.
const std::string kNs = "http://schemas.microsoft.com/cdo/configuration/";

// A copy would keep members whose closures act on the original object.
static_assert(!std::is_copy_constructible_v<m::Message> && !std::is_copy_assignable_v<m::Message>);
// Configuration gets the same compile-time guard, so making either type copyable fails the build
// rather than a test.
static_assert(!std::is_copy_constructible_v<m::Configuration> &&
              !std::is_copy_assignable_v<m::Configuration>);

// Records everything a send hands over: the committed settings, the envelope, the size the source
// declares and every byte read from it, so tests check the outgoing message without a server.
class FakeTransport : public m::Transport {
 public:
  // Counts only sends that got past the fault check, so a send failed through fault leaves it
  // unchanged.
  int sends = 0;
  m::SmtpSettings settings;
  m::Envelope envelope;
  std::optional<uint64_t> declared;  // the source's size before the first read
  std::string bytes;
  std::exception_ptr fault;          // raised instead of sending, when set
  void send(const m::SmtpSettings& s, const m::Envelope& e, m::MessageSource& src) override {
    if (fault) std::rethrow_exception(fault);
    ++sends;
    settings = s;
    envelope = e;
    // size() is taken before any read(), so it is the total the source declares up front, which
    // TwoAttachmentsArriveIntactInOrder compares with what was actually read.
    declared = src.size();
    char buf[4096];
    // n is assigned in the loop condition, so reading stops at the first read that returns zero,
    // after any number of full 4096-byte chunks.
    for (size_t n; (n = src.read(buf, sizeof buf)) > 0;) bytes.append(buf, n);
  }
};

Value T(const std::string& s) { return Value::text(s); }

class Component : public ::testing::Test {
 public:
  // Looped tests call SetUp again per case to get a fresh cfg, msg and transport, so
  // register_components also runs once per case there.
  void SetUp() override {
    m::register_components();
    cfg = vx::CREATEOBJECT(T("CDO.Configuration"));
    transport = std::make_shared<FakeTransport>();
    // The Message is built around the fake transport and wrapped as an object named "CDO.Message",
    // so msg is driven through the same vx::send bridge as cfg.
    msg = Value::object(std::make_shared<vx::AutoObject>(
        vx::AutoObject{std::make_shared<m::Message>(transport), "CDO.Message"}));
  }
  // A leading underscore on a member name assigns, as with _SUBJECT read back through SUBJECT
  // below; a fresh FIELDS is fetched on each call.
  void set_field(const std::string& name, const Value& v) {
    Value fields = vx::send(cfg, "FIELDS");
    vx::send(vx::send(fields, "ITEM", {T(kNs + name)}), "_VALUE", {v});
  }
  Value field(const std::string& name) {
    return vx::send(vx::send(vx::send(cfg, "FIELDS"), "ITEM", {T(kNs + name)}), "VALUE");
  }
  // UPDATE commits the field values; a send uses only what was committed, as the next test shows
  // with an assignment made after it.
  void update() { vx::send(vx::send(cfg, "FIELDS"), "UPDATE"); }
  // A complete committed configuration; the port 587, TLS, authentication, user, password and
  // 60-second time-out are the values the transport is later checked for.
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
  // An empty bcc is passed as an absent Value, while an empty cc is passed as empty text, so both
  // ways of giving no recipients go through the message.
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

// Each field keeps the kind it was assigned with through UPDATE: 32-bit and 64-bit integer,
// double, logical, text and absent.
TEST_F(Component, FieldsReadBackWithTheirKinds) {
  set_field("smtpserverport", Value::int32(25));
  set_field("smtpusessl", Value::number(1.5));
  set_field("smtpauthenticate", Value::logical(true));
  set_field("sendusername", T("usuario ñ"));
  set_field("smtpserver", Value());
  // 1 << 40 is 1099511627776, too large for int32; the name is read back in upper case below, so
  // field lookup ignores case.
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
  // A field never assigned reads back absent instead of failing.
  EXPECT_TRUE(field("never-set").absent());
}

TEST_F(Component, CommittedSettingsReachTheTransportAndLaterAssignmentsDoNot) {
  configure();
  // Without a following UPDATE this server name stays uncommitted, so the transport still sees
  // mail.example.test.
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
  // Each case leaves msg without a committed configuration in a different way: none attached, or
  // one attached whose fields were never committed.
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
    // A fresh fixture per case, so the first case's message cannot affect the second.
    SetUp();
    c.prepare(*this);
    vx::send(msg, "_FROM", {T("me@example.com")});
    vx::send(msg, "_TO", {T("to@example.org")});
    // guarded yields the error record when the call throws and nothing when it succeeds.
    auto e = vx::guarded([&] { vx::send(msg, "SEND"); });
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e->osCode, vx::DISP_E_EXCEPTION_) << c.what;
    // The failure is identified by its code written as "(0x%08X)" inside the description;
    // SettingsOutOfRange expects the same code for bad values.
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
  // The lower-case "textbody" reads the same member as _TEXTBODY set, so member names match
  // regardless of case.
  EXPECT_EQ(vx::send(msg, "textbody").str(), "uno\r\ndos");
  vx::send(msg, "_CONFIGURATION", {cfg});
  // CONFIGURATION returns the very object assigned, compared by its dispatch pointer.
  EXPECT_EQ(vx::send(msg, "CONFIGURATION").obj()->disp, cfg.obj()->disp);
  auto e = vx::guarded([&] { vx::send(msg, "_NOSUCHPROPERTY", {T("x")}); });
  ASSERT_TRUE(e);
  // An unknown member is reported as an unknown name with subCode 1008, not as a failure raised by
  // the component.
  EXPECT_EQ(e->subCode, 1008);
  EXPECT_EQ(e->osCode, vx::DISP_E_UNKNOWNNAME_);
}

TEST_F(Component, EnvelopeHoldsEveryDistinctRecipientAndBccStaysOutOfTheMessage) {
  configure();
  // To mixes a quoted display name holding a comma with a semicolon separator; Cc and Bcc use
  // commas.
  address("\"Uno, A\" <uno@example.org>; dos@example.org", "tres@example.org, UNO@EXAMPLE.ORG",
          "oculto@example.org, dos@Example.Org");
  vx::send(msg, "_TEXTBODY", {T("Hola")});
  vx::send(msg, "SEND");
  EXPECT_EQ(transport->envelope.from, "me@example.com");
  EXPECT_EQ(transport->envelope.recipients,
            (std::vector<std::string>{"uno@example.org", "dos@example.org", "tres@example.org",
                                      "UNO@EXAMPLE.ORG", "oculto@example.org"}));
  // Bcc addresses reach only the envelope; neither the address nor a Bcc header appears in the
  // bytes.
  EXPECT_EQ(transport->bytes.find("oculto"), std::string::npos);
  EXPECT_EQ(transport->bytes.find("Bcc"), std::string::npos);
  // The body text follows the blank line that ends the headers.
  EXPECT_NE(transport->bytes.find("\r\n\r\nHola"), std::string::npos);
}

TEST_F(Component, MdnRequestedAddsDispositionNotificationTo) {
  configure();
  address("to@example.org");
  // The same message is sent twice with the flag toggled; clearing bytes first makes each search
  // see only that send's output.
  for (bool mdn : {false, true}) {
    vx::send(msg, "_MDNREQUESTED", {Value::logical(mdn)});
    transport->bytes.clear();
    vx::send(msg, "SEND");
    // The display name "Me" from the From text is written without its quotes in this header.
    EXPECT_EQ(transport->bytes.find("Disposition-Notification-To: Me <me@example.com>") !=
                  std::string::npos,
              mdn);
  }
}

TEST_F(Component, BadAddressOrMissingPartyFailsBeforeTheTransport) {
  // cc and named default to empty text, and find("") always matches, so cases that omit them check
  // only the code.
  struct Case {
    const char* from;
    const char* to;
    uint32_t scode;
    const char* cc = "";
    const char* named = "";  // the element the report must name
  };
  const Case cases[] = {
      {"me@example.com", "bad@@example.org", 0x8004020F},
      {"me@example.com", "", 0x8004020C},
      {"", "to@example.org", 0x8004020D},
      {"a@example.com, b@example.com", "to@example.org", 0x8004020E},
      // A last element left in an open quote is refused, not dropped.
      {"me@example.com", "to@example.org", 0x8004020F, "cc.person@example.net, \"Junk\\",
       "the element \"\"Junk\\\""},
  };
  configure();
  // The configuration is attached once; every case reuses the same msg, overwriting From, To and
  // Cc.
  vx::send(msg, "_CONFIGURATION", {cfg});
  for (const Case& c : cases) {
    vx::send(msg, "_FROM", {T(c.from)});
    vx::send(msg, "_TO", {T(c.to)});
    vx::send(msg, "_CC", {T(c.cc)});
    auto e = vx::guarded([&] { vx::send(msg, "SEND"); });
    ASSERT_TRUE(e) << c.to;
    char code[16];
    std::snprintf(code, sizeof code, "(0x%08X)", c.scode);
    EXPECT_NE(e->description.find(code), std::string::npos) << e->description;
    EXPECT_NE(e->description.find(c.named), std::string::npos) << e->description;
  }
  // No case reached the transport, checked once after the loop.
  EXPECT_EQ(transport->sends, 0);
}

// A sender name with quotes or a final backslash, as callers join it into
// the From text, is sent with the name quoted again as it must be; a line
// break in it is refused before any connection.
TEST_F(Component, SenderNamesAreReadAsCallersJoinThem) {
  configure();
  address("to@example.org");
  const std::pair<const char*, const char*> cases[] = {
      {"\"Ventas \"Sur\"\"<me@example.com>", "\r\nFrom: \"Ventas \\\"Sur\\\"\" <me@example.com>\r\n"},
      {"\"C:\\dir\\\"<me@example.com>", "\r\nFrom: \"C:\\\\dir\\\\\" <me@example.com>\r\n"},
  };
  for (const auto& [from, header] : cases) {
    vx::send(msg, "_FROM", {T(from)});
    transport->bytes.clear();
    auto e = vx::guarded([&] { vx::send(msg, "SEND"); });
    // The streamed description is evaluated only when the assertion fails, that is, when e holds
    // an error.
    ASSERT_FALSE(e) << from << ": " << e->description;
    EXPECT_EQ(transport->envelope.from, "me@example.com");
    EXPECT_NE(transport->bytes.find(header), std::string::npos) << transport->bytes.substr(0, 300);
  }
  // Sends so far are remembered so the refused send can be shown not to add one.
  const int sent = transport->sends;
  // A line break inside the display name, followed by header text, is refused with the same code
  // as two From addresses and a description mentioning the line break.
  vx::send(msg, "_FROM", {T("\"Ana\r\nBcc: spy@example.org\"<me@example.com>")});
  auto e = vx::guarded([&] { vx::send(msg, "SEND"); });
  ASSERT_TRUE(e);
  EXPECT_NE(e->description.find("(0x8004020E)"), std::string::npos) << e->description;
  EXPECT_NE(e->description.find("line break"), std::string::npos) << e->description;
  EXPECT_EQ(transport->sends, sent);
}

TEST_F(Component, AddAttachmentChecksThePathAtOnce) {
  // The directory name carries the process id so concurrent runs do not share it.
  auto dir = std::filesystem::temp_directory_path() / ("vx_att_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ok.txt") << "data";
  struct Case { std::string path; uint32_t scode; };
  // A missing file, a path through a regular file, a directory and a device each fail
  // ADDATTACHMENT itself, with subCode 1007, the expected code and the path in the description.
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
  // A readable regular file is accepted, so guarded returns nothing.
  EXPECT_FALSE(vx::guarded([&] { vx::send(msg, "ADDATTACHMENT", {T((dir / "ok.txt").string())}); }));
  std::filesystem::remove_all(dir);
}

// The settings a send checks before it connects: each value out of its
// range fails the send with the field named, and the transport is never
// reached; the values at the edges of each range are used as given.
TEST_F(Component, SettingsOutOfRangeFailTheSendBeforeAnyConnection) {
  struct Case {
    const char* field;
    Value value;
    bool refused;
    // used is compared only for the port and time-out cases.
    long used = 0;  // port or time-out that reaches the transport
  };
  // The port is accepted from 0 to 65535 inclusive, as an integer, a whole double or digit-only
  // text; -1, 65536, 2^40, 25.5, trailing letters and empty text are refused. The time-out needs
  // at least 1 whole second; sendusing accepts only 2, also as text.
  const Case cases[] = {
      {"smtpserverport", Value::int32(-1), true},
      {"smtpserverport", Value::int32(65536), true},
      {"smtpserverport", Value::int64(int64_t{1} << 40), true},
      {"smtpserverport", Value::number(25.5), true},
      {"smtpserverport", T("25x"), true},
      {"smtpserverport", T(""), true},
      {"smtpserverport", Value::int32(65535), false, 65535},
      {"smtpserverport", Value::int32(0), false, 0},
      {"smtpserverport", Value::number(465.0), false, 465},
      {"smtpserverport", T("2525"), false, 2525},
      {"smtpconnectiontimeout", Value::int32(0), true},
      {"smtpconnectiontimeout", Value::int32(-5), true},
      {"smtpconnectiontimeout", Value::number(0.5), true},
      {"smtpconnectiontimeout", T("sesenta"), true},
      {"smtpconnectiontimeout", Value::int32(1), false, 1},
      {"sendusing", Value::int32(1), true},
      {"sendusing", Value::int32(3), true},
      {"sendusing", Value::number(2.5), true},
      {"sendusing", T("smtp"), true},
      {"sendusing", T("2"), false},
  };
  for (const Case& c : cases) {
    SetUp();
    configure();
    // One field is overridden on top of the valid configuration and committed, so it is the only
    // value that can fail the send.
    set_field(c.field, c.value);
    update();
    address("to@example.org");
    // describe renders the value for failure messages, so each case is identifiable in the output.
    const std::string what = std::string(c.field) + " = " + vx::describe(c.value);
    auto e = vx::guarded([&] { vx::send(msg, "SEND"); });
    if (!c.refused) {
      ASSERT_FALSE(e) << what << ": " << e->description;
      const std::string f = c.field;
      if (f == "smtpserverport") {
        EXPECT_EQ(transport->settings.port, c.used) << what;
      }
      if (f == "smtpconnectiontimeout") {
        EXPECT_EQ(transport->settings.timeoutSeconds, c.used) << what;
      }
      // Accepted cases skip the refusal checks below.
      continue;
    }
    ASSERT_TRUE(e) << what;
    EXPECT_EQ(e->osCode, vx::DISP_E_EXCEPTION_) << what;
    // The description must name the offending field in double quotes.
    EXPECT_NE(e->description.find("\"" + std::string(c.field) + "\""), std::string::npos)
        << e->description;
    EXPECT_NE(e->description.find("(0x80040220)"), std::string::npos) << e->description;
    EXPECT_EQ(transport->sends, 0) << what;
  }
}

// Two attachments arrive whole, in the order they were added, each under
// its own name; the size declared before sending is the size sent.
TEST_F(Component, TwoAttachmentsArriveIntactInOrder) {
  auto dir = std::filesystem::temp_directory_path() / ("vx_two_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // A fixed seed makes the 70000 bytes repeatable; the size spans many 4096-byte reads and the
  // content may hold any byte value, including NUL.
  std::mt19937 rng(11);
  std::string first(70000, '\0');
  for (char& ch : first) ch = static_cast<char>(rng());
  // Non-ASCII text with CRLF line ends checks that a text attachment comes back byte for byte.
  const std::string second = "línea uno\r\nlínea dos\r\n";
  std::ofstream(dir / "primero.bin", std::ios::binary) << first;
  std::ofstream(dir / "segundo.txt", std::ios::binary) << second;
  configure();
  address("to@example.org");
  vx::send(msg, "_TEXTBODY", {T("Dos adjuntos")});
  vx::send(msg, "ADDATTACHMENT", {T((dir / "primero.bin").string())});
  vx::send(msg, "ADDATTACHMENT", {T((dir / "segundo.txt").string())});
  vx::send(msg, "SEND");
  // The files can go right after the send, since the transport already holds every byte.
  std::filesystem::remove_all(dir);

  ASSERT_EQ(transport->sends, 1);
  ASSERT_TRUE(transport->declared.has_value());
  m::DoubledDots dots;
  dots.add(transport->bytes.data(), transport->bytes.size());
  // The test requires the declared size to equal the bytes read plus dots.count() computed over
  // those same bytes.
  EXPECT_EQ(*transport->declared, transport->bytes.size() + dots.count());
  std::vector<std::pair<std::string, std::string>> got;  // disposition, content
  // Only parts whose Content-Disposition mentions attachment are kept, in message order, with
  // their bodies base64-decoded.
  for (const mime_reader::Part& p : mime_reader::parts(transport->bytes)) {
    const std::string disposition = mime_reader::header(p.headers, "Content-Disposition");
    if (disposition.find("attachment") != std::string::npos)
      got.emplace_back(disposition, mime_reader::base64_decode(p.body));
  }
  ASSERT_EQ(got.size(), 2u);
  // The first part found must carry the first file's name, so attachments keep the order of the
  // ADDATTACHMENT calls.
  EXPECT_NE(got[0].first.find("primero.bin"), std::string::npos) << got[0].first;
  EXPECT_NE(got[1].first.find("segundo.txt"), std::string::npos) << got[1].first;
  EXPECT_EQ(got[0].second, first);
  EXPECT_EQ(got[1].second, second);
}

// An object whose members fail in every way a member can.
class Thrower : public m::AutomationObject {
 public:
  // Each member throws a different kind: a standard library exception, a plain int, the
  // component's Failure, a CallError, bad_alloc, and a property whose setter throws logic_error.
  Thrower() {
    using Args = const std::vector<vx::Variant>&;
    method(u"Library", [](Args) -> vx::Variant { throw std::runtime_error("disco lleno"); });
    method(u"Anything", [](Args) -> vx::Variant { throw 42; });
    method(u"Own", [](Args) -> vx::Variant { throw m::Failure(m::code::kSendFailed, "rechazado"); });
    method(u"Call", [](Args) -> vx::Variant { throw m::CallError{vx::DISP_E_TYPEMISMATCH_}; });
    method(u"Memory", [](Args) -> vx::Variant { throw std::bad_alloc(); });
    property(
        u"Put", [] { return vx::Variant(); },
        [](const vx::Variant&) { throw std::logic_error("al asignar"); });
  }
};

// Nothing a member throws leaves Invoke: each becomes the HRESULT and
// exception record a COM caller reads.
TEST(AutomationObjectFence, EveryExceptionBecomesAnHresult) {
  struct Case {
    const char16_t* member;
    uint16_t flags;
    vx::HRESULT hr;
    uint32_t scode;    // when hr is DISP_E_EXCEPTION
    const char* text;  // part of the description, likewise
  };
  // Standard exceptions expect scode 0x80004005 with their text, a non-exception throw expects
  // 0x8000FFFF and "unknown kind", and Failure its own code. CallError returns its HRESULT
  // directly and bad_alloc E_OUTOFMEMORY_, with no record checked.
  const Case cases[] = {
      {u"Library", vx::kDispatchMethod, vx::DISP_E_EXCEPTION_, 0x80004005, "disco lleno"},
      {u"Anything", vx::kDispatchMethod, vx::DISP_E_EXCEPTION_, 0x8000FFFF, "unknown kind"},
      {u"Put", vx::kDispatchPropertyPut, vx::DISP_E_EXCEPTION_, 0x80004005, "al asignar"},
      {u"Own", vx::kDispatchMethod, vx::DISP_E_EXCEPTION_, 0x80040211, "rechazado"},
      {u"Call", vx::kDispatchMethod, vx::DISP_E_TYPEMISMATCH_, 0, ""},
      {u"Memory", vx::kDispatchMethod, vx::E_OUTOFMEMORY_, 0, ""},
  };
  Thrower object;
  for (const Case& c : cases) {
    const std::string name = vx::to_utf8(c.member);
    vx::DISPID id = 0;
    // Invoke takes a DISPID, so each name is resolved first and must succeed.
    ASSERT_EQ(object.GetIDsOfNames(c.member, &id), vx::S_OK_) << name;
    // Each member is invoked with and without an exception record; the HRESULT must be the same
    // either way.
    for (bool withRecord : {true, false}) {
      std::vector<vx::Variant> args;
      // A property put gets one argument; methods get none.
      if (c.flags == vx::kDispatchPropertyPut) args.push_back(vx::Variant::i4(1));
      vx::Variant result;
      vx::ExcepInfo record;
      const vx::HRESULT hr =
          object.Invoke(id, c.flags, args, {}, &result, withRecord ? &record : nullptr);
      EXPECT_EQ(hr, c.hr) << name;
      // The record is checked only when one was passed and the call reports DISP_E_EXCEPTION_.
      if (!withRecord || hr != vx::DISP_E_EXCEPTION_) continue;
      EXPECT_EQ(static_cast<uint32_t>(record.scode), c.scode) << name;
      EXPECT_NE(vx::to_utf8(record.description).find(c.text), std::string::npos)
          << name << ": " << vx::to_utf8(record.description);
    }
  }
}

// A fault of another kind inside a send reaches the caller as a failed
// call with its text, like the component's own failures.
TEST_F(Component, AFaultOfAnotherKindInsideSendIsAFailedCall) {
  configure();
  address("to@example.org");
  // The transport throws std::out_of_range, an exception that is not the component's own Failure,
  // in place of sending.
  transport->fault = std::make_exception_ptr(std::out_of_range("índice fuera de rango"));
  auto e = vx::guarded([&] { vx::send(msg, "SEND"); });
  ASSERT_TRUE(e);
  // It still reaches the caller as DISP_E_EXCEPTION_, with the exception's text in the
  // description.
  EXPECT_EQ(e->osCode, vx::DISP_E_EXCEPTION_);
  EXPECT_NE(e->description.find("índice fuera de rango"), std::string::npos) << e->description;
}

}  // namespace
