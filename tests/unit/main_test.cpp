// MAIN over a recording automation server, a recording GUI and a temporary
// file-system root: the calls it makes, the reports it shows, the marker
// file it leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_automation.h"
#include "platform/errorsys.h"
#include "platform/files_posix.h"
#include "platform/gui.h"
#include "platform/startup.h"
#include "velorix_mail.h"

namespace fs = std::filesystem;
using vx::Value;
using Lines = std::vector<std::string>;

namespace {

// The prefix of every configuration field name in the journal; fields() cuts it off.
const std::string kNs = "http://schemas.microsoft.com/cdo/configuration/";

// One thing the GUI showed. kind is "wait" plus the seconds, "info" or "dialog". For a dialog,
// title holds the log and text holds the summary.
struct Shown {
  std::string kind, title, text;
  bool operator==(const Shown&) const = default;
};

// Installs itself as the GUI for its lifetime and puts the previous one back on destruction, so
// each run records only its own displays.
class RecordingGui : public vx::Gui {
 public:
  RecordingGui() : previous_(vx::set_gui(this)) {}
  ~RecordingGui() override { vx::set_gui(previous_); }
  void msg_wait(const std::string& text, const std::string& title, int seconds) override {
    shown.push_back({"wait" + std::to_string(seconds), title, text});
  }
  void msg_info(const std::string& text) override { shown.push_back({"info", "Information", text}); }
  // The middle argument is dropped. When journal points at the factory's journal, the closing
  // lands in the same sequence as the object releases, so their order can be checked.
  void error_dialog(const std::string& summary, const std::string&, const std::string& log) override {
    shown.push_back({"dialog", log, summary});
    if (journal) journal->push_back("dialog closed");
  }
  std::vector<Shown> shown;
  std::vector<std::string>* journal = nullptr;  // where the dialog's closing is written, if set

 private:
  vx::Gui* previous_;
};

// A fresh directory for each run, removed with all its contents when the run ends.
class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/vxtest.XXXXXX";
    // mkdtemp replaces the six X characters with a unique suffix and creates the directory.
    path = mkdtemp(tmpl);
  }
  ~TempRoot() { fs::remove_all(path); }
  fs::path path;
};

// One run of MAIN with arguments given by number; the rest are absent.
struct MainRun {
  // Members are built in declaration order: files needs root's path, and previousFs is taken only
  // once files exists. On destruction the file system is restored first, then the root is removed,
  // and then the previous GUI is put back.
  vxtest::RecordingFactory factory;
  RecordingGui gui;
  TempRoot root;
  vx::PosixFileSystem files{root.path.string()};
  vx::FileSystem* previousFs = vx::set_file_system(&files);
  vx::Args args;
  // Stays -1 until go() has run.
  int exitCode = -1;

  ~MainRun() { vx::set_file_system(previousFs); }

  // A complete, valid argument list (variant B, plain text body).
  MainRun& all() {
    // Argument n is v[n-1]. As the tests use them: 1 and 2 are the CC and BCC lists, 3 picks the
    // HTML body, 4 is a variant switch, 5 and 19 are the sender names of variants A and B, 6 the
    // sender, 7 the To list, 8 the subject, 9 the body, 10 the contact address, 11 the HTML body,
    // 12 an attachment, 13 the report switch, 14 the window switch, 15 to 18 server, port, SSL and
    // password, and 20 and 21 the marker's prefix and suffix.
    const char* v[] = {"", "", "", "", "Name A", "from@example.com", "to@example.com",
                       "Subject", "Body", "info@example.com", "<p>html</p>", "", "", "",
                       "smtp.example.com", "587", "1", "secret", "Name B", "", ""};
    for (int i = 1; i <= 21; ++i) args[i] = Value::text(v[i - 1]);
    return *this;
  }
  MainRun& set(int n, const char* v) { args[n] = Value::text(v); return *this; }
  // An empty Value stands for an argument not passed at all, which differs from an empty text.
  MainRun& unset(int n) { args[n] = Value(); return *this; }
  MainRun& go() {
    // Keeps MAIN's result for the exit-code checks.
    exitCode = vx::run_main(MAIN, args);
    return *this;
  }
  // Invokes on one object, lookups left out.
  Lines invokes(const std::string& prefix = "") const {
    Lines out;
    for (const auto& l : factory.journal->lines)
      if (l.find(" invoke ") != std::string::npos && l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  Lines creations() const {
    Lines out;
    for (const auto& l : factory.journal->lines)
      if (l.rfind("create ", 0) == 0) out.push_back(l);
    return out;
  }
  // The configuration phase's ITEM/_VALUE pairs as "field=value".
  Lines fields() const {
    Lines out;
    for (const auto& l : factory.journal->lines) {
      // An ITEM line reads "<object> invoke ITEM flags=3 [BSTR:<prefix><name>]". 27 is the length
      // of " invoke ITEM flags=3 [BSTR:", and the trailing ] is dropped, giving "smtpserver=".
      auto p = l.find(" invoke ITEM flags=3 [BSTR:" + kNs);
      if (p != std::string::npos) {
        std::string f = l.substr(p + 27 + kNs.size());
        out.push_back(f.substr(0, f.size() - 1) + "=");
      } else if (l.find(" invoke VALUE flags=4 named=-3 [") != std::string::npos) {
        // The VALUE put that follows fills in the last field with what lies between the brackets,
        // giving for example "smtpserver=BSTR:smtp.example.com". An ITEM with no VALUE after it
        // stays "name=", which marks where the phase stopped.
        out.back() += l.substr(l.find('[') + 1, l.size() - l.find('[') - 2);
      }
    }
    return out;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Configuration phase

TEST(Configuration, AllArgumentsGiven) {
  MainRun r;
  r.all().go();
  EXPECT_EQ(r.exitCode, 0);
  // The eight fields come in this order. sendusing and the timeout are fixed, authentication is
  // the boolean -1, and the sender doubles as the user name.
  EXPECT_EQ(r.fields(), (Lines{"smtpserver=BSTR:smtp.example.com", "smtpserverport=I4:587",
                               "sendusing=I4:2", "smtpauthenticate=BOOL:-1", "smtpusessl=I4:1",
                               "sendusername=BSTR:from@example.com", "sendpassword=BSTR:secret",
                               "smtpconnectiontimeout=I4:60"}));
  Lines cfg = r.invokes("CDO.Configuration");
  ASSERT_EQ(cfg.size(), 1u);
  EXPECT_EQ(cfg[0], "CDO.Configuration invoke FIELDS flags=3 []");
  EXPECT_EQ(r.invokes("fields ").back(), "fields invoke UPDATE flags=3 []");
  // Eight ITEM calls plus UPDATE. The VALUE puts are journaled under another name and are not
  // counted here.
  EXPECT_EQ(r.invokes("fields ").size(), 9u);  // eight ITEM and UPDATE
}

// An absent port, SSL flag, sender or password stops the phase right after that field's ITEM,
// before its VALUE, and UPDATE is never called.
TEST(Configuration, ValuesAndWhereAnAbsentArgumentEndsThePhase) {
  struct Case {
    const char* name;
    int arg;
    const char* value;  // nullptr: absent
    Lines fields;
    bool updated;
  } cases[] = {
      {"port absent", 16, nullptr, {"smtpserver=BSTR:smtp.example.com", "smtpserverport="}, false},
      {"ssl absent", 17, nullptr,
       {"smtpserver=BSTR:smtp.example.com", "smtpserverport=I4:587", "sendusing=I4:2",
        "smtpauthenticate=BOOL:-1", "smtpusessl="}, false},
      {"sender absent", 6, nullptr,
       {"smtpserver=BSTR:smtp.example.com", "smtpserverport=I4:587", "sendusing=I4:2",
        "smtpauthenticate=BOOL:-1", "smtpusessl=I4:1", "sendusername="}, false},
      {"password absent", 18, nullptr,
       {"smtpserver=BSTR:smtp.example.com", "smtpserverport=I4:587", "sendusing=I4:2",
        "smtpauthenticate=BOOL:-1", "smtpusessl=I4:1", "sendusername=BSTR:from@example.com",
        "sendpassword="}, false},
  };
  // In every case both objects are still created, so the message phase does not depend on the
  // configuration phase finishing.
  for (const auto& c : cases) {
    MainRun r;
    r.all().unset(c.arg).go();
    EXPECT_EQ(r.fields(), c.fields) << c.name;
    EXPECT_EQ(r.invokes("fields invoke UPDATE").size(), c.updated ? 1u : 0u) << c.name;
    // The message phase runs all the same.
    EXPECT_EQ(r.creations(), (Lines{"create CDO.Configuration", "create CDO.Message"})) << c.name;
  }
}

TEST(Configuration, ConvertedValues) {
  // Port and SSL keep the numeric type their text reads as: an integer as I4, a fraction as R8,
  // one too large for 32 bits as I8, and empty or non-numeric text as I4:0. The server is kept
  // verbatim. The sender loses its leading blanks and trailing spaces, but not a trailing tab. An
  // all-blank password becomes empty.
  struct Case { int arg; const char* in; std::string field; } cases[] = {
      {16, " 25", "smtpserverport=I4:25"},
      {16, "", "smtpserverport=I4:0"},
      {16, "587.0", "smtpserverport=R8:587"},
      {16, "99999999999", "smtpserverport=I8:99999999999"},
      {17, "S", "smtpusessl=I4:0"},
      {17, "true", "smtpusessl=I4:0"},
      {17, "1.5", "smtpusessl=R8:1.5"},
      {15, "  smtp.x  ", "smtpserver=BSTR:  smtp.x  "},
      {15, "", "smtpserver=BSTR:"},
      {6, "  a@b.c \t", "sendusername=BSTR:a@b.c \t"},
      {6, "  a@b.c  ", "sendusername=BSTR:a@b.c"},
      {18, "   ", "sendpassword=BSTR:"},
  };
  for (const auto& c : cases) {
    MainRun r;
    r.all().set(c.arg, c.in).go();
    Lines f = r.fields();
    EXPECT_NE(std::find(f.begin(), f.end(), c.field), f.end()) << c.field;
  }
  // An absent server does not stop the phase: it is written as EMPTY and all eight fields follow.
  MainRun r;
  r.all().unset(15).go();
  EXPECT_EQ(r.fields().at(0), "smtpserver=EMPTY");
  EXPECT_EQ(r.fields().size(), 8u);
}

TEST(Configuration, CreationFailureLeavesTheObjectMissing) {
  MainRun r;
  // Creating the configuration object fails, so nothing is ever invoked on it.
  r.factory.journal->failCreate["CDO.Configuration"] = vx::CO_E_CLASSSTRING_;
  r.all().go();
  EXPECT_TRUE(r.invokes("CDO.Configuration").empty());
  // The message phase hands over the empty value by a plain assignment.
  EXPECT_EQ(r.invokes("CDO.Message").at(0),
            "CDO.Message invoke CONFIGURATION flags=4 named=-3 [EMPTY]");
  // The send still goes ahead after the message receives the empty configuration.
  EXPECT_EQ(r.invokes("CDO.Message").back(), "CDO.Message invoke SEND flags=3 []");
}

// ---------------------------------------------------------------------------
// Message phase

TEST(Message, VariantBSteps) {
  MainRun r;
  r.all().go();
  // In variant B the sender name is argument 19, quoted and joined to the address with no blank.
  // There is no CC, BCC or attachment, and the body gets two fixed lines, the second ending with
  // argument 10. The configuration is put by reference (flags=8) as an object, while every other
  // property is a plain put (flags=4).
  EXPECT_EQ(r.invokes("CDO.Message"),
            (Lines{
                "CDO.Message invoke CONFIGURATION flags=8 named=-3 [DISPATCH:CDO.Configuration]",
                "CDO.Message invoke FROM flags=4 named=-3 [BSTR:\"Name B\"<from@example.com>]",
                "CDO.Message invoke TO flags=4 named=-3 [BSTR:to@example.com]",
                "CDO.Message invoke SUBJECT flags=4 named=-3 [BSTR:Subject]",
                "CDO.Message invoke MDNREQUESTED flags=4 named=-3 [BOOL:0]",
                "CDO.Message invoke TEXTBODY flags=4 named=-3 [BSTR:Body\r\n* Ver Documento anexo "
                "\r\n* Para consultas dirigirse al e-mail : info@example.com]",
                "CDO.Message invoke SEND flags=3 []",
            }));
}

TEST(Message, VariantASteps) {
  MainRun r;
  r.all()
      .set(1, " cc1@example.com, x ")
      .set(2, "bcc-long@example.com")
      .set(3, "html")
      .set(5, "  Name A  ")
      .set(12, " /tmp/file.pdf ")
      .go();
  // Argument 1 trims to 18 characters, more than 15, which selects variant A. The name comes from
  // argument 5, trimmed. CC and the attachment path go out untrimmed, and a non-empty argument 3
  // gives an HTML body instead of the text one.
  EXPECT_EQ(r.invokes("CDO.Message"),
            (Lines{
                "CDO.Message invoke CONFIGURATION flags=8 named=-3 [DISPATCH:CDO.Configuration]",
                "CDO.Message invoke FROM flags=4 named=-3 [BSTR:\"Name A\"<from@example.com>]",
                "CDO.Message invoke TO flags=4 named=-3 [BSTR:to@example.com]",
                "CDO.Message invoke CC flags=4 named=-3 [BSTR: cc1@example.com, x ]",
                "CDO.Message invoke BCC flags=4 named=-3 [BSTR:bcc-long@example.com]",
                "CDO.Message invoke SUBJECT flags=4 named=-3 [BSTR:Subject]",
                "CDO.Message invoke MDNREQUESTED flags=4 named=-3 [BOOL:0]",
                "CDO.Message invoke HTMLBODY flags=4 named=-3 [BSTR:<p>html</p>]",
                "CDO.Message invoke ADDATTACHMENT flags=3 [BSTR: /tmp/file.pdf ]",
                "CDO.Message invoke SEND flags=3 []",
            }));
}

TEST(Message, VariantTestAndBccRule) {
  // Variant A is chosen when argument 4 is neither N nor S (a blank one counts as neither) and the
  // CC list, trimmed, is longer than 15 characters. The length is counted in characters, not
  // bytes: 15 of ñ is 30 bytes yet gives B. BCC is sent only in A, as given when it trims to more
  // than 15 characters and as EMPTY otherwise.
  struct Case {
    const char* variant;
    const char* cc;   // nullptr: absent
    const char* bcc;  // nullptr: absent
    bool variantA;
    const char* bccSent;
  } cases[] = {
      {"", " 123456789012345 ", "1234567890123456", false, ""},  // 15 after trimming
      {"", "1234567890123456", "1234567890123456", true, "BSTR:1234567890123456"},
      {"", "ñññññññññññññññ", "x", false, ""},          // 15 characters, 30 bytes
      {"", "ñññññññññññññññx", nullptr, true, "EMPTY"},
      {"", "1234567890123456", " 123456789012345 ", true, "EMPTY"},
      {"", "1234567890123456", "   ", true, "EMPTY"},
      {"N", "1234567890123456", "1234567890123456", false, ""},
      {"S", "1234567890123456", "1234567890123456", false, ""},
      {" \t", "1234567890123456", "1234567890123456", true, "BSTR:1234567890123456"},
      {"", nullptr, "1234567890123456", false, ""},
      {"", " \r\n", "1234567890123456", false, ""},
  };
  for (const auto& c : cases) {
    MainRun r;
    r.all().set(4, c.variant).set(5, "A");
    // Conditional expressions used as statements; nullptr in the case leaves the argument absent.
    c.cc ? r.set(1, c.cc) : r.unset(1);
    c.bcc ? r.set(2, c.bcc) : r.unset(2);
    r.go();
    Lines m = r.invokes("CDO.Message");
    // Index 1 is FROM, since CONFIGURATION comes first.
    std::string from = m.at(1);
    EXPECT_EQ(from.find("\"A\"") != std::string::npos, c.variantA) << c.cc;
    bool hasBcc = false;
    for (const auto& l : m)
      if (l.find("invoke BCC") != std::string::npos) {
        hasBcc = true;
        EXPECT_NE(l.find(std::string("[") + c.bccSent + "]"), std::string::npos) << l;
      }
    EXPECT_EQ(hasBcc, c.variantA) << c.cc;
  }
}

TEST(Message, FromTextsAndBodies) {
  // Variant B keeps the sender name and address as given, blanks included. An empty body still
  // gets the fixed lines, and a blank contact address becomes empty. A trailing CR LF in the body
  // is kept before the fixed lines. An absent To, subject or HTML body is put as EMPTY, and the
  // send still happens.
  struct Case { std::function<void(MainRun&)> setup; std::string expectLine; } cases[] = {
      {[](MainRun& r) { r.set(19, ""); }, "FROM flags=4 named=-3 [BSTR:\"\"<from@example.com>]"},
      {[](MainRun& r) { r.set(19, " B ").set(6, " f@x.y "); },
       "FROM flags=4 named=-3 [BSTR:\" B \"< f@x.y >]"},
      {[](MainRun& r) { r.set(9, "").set(10, "  "); },
       "TEXTBODY flags=4 named=-3 [BSTR:\r\n* Ver Documento anexo \r\n* Para consultas "
       "dirigirse al e-mail : ]"},
      {[](MainRun& r) { r.set(9, "x\r\n"); },
       "TEXTBODY flags=4 named=-3 [BSTR:x\r\n\r\n* Ver Documento anexo \r\n* Para consultas "
       "dirigirse al e-mail : info@example.com]"},
      {[](MainRun& r) { r.set(3, "N").unset(11); }, "HTMLBODY flags=4 named=-3 [EMPTY]"},
      {[](MainRun& r) { r.unset(7); }, "TO flags=4 named=-3 [EMPTY]"},
      {[](MainRun& r) { r.unset(8); }, "SUBJECT flags=4 named=-3 [EMPTY]"},
  };
  for (const auto& c : cases) {
    MainRun r;
    r.all();
    c.setup(r);
    r.go();
    Lines m = r.invokes("CDO.Message");
    bool found = false;
    for (const auto& l : m) found |= l == "CDO.Message invoke " + c.expectLine;
    EXPECT_TRUE(found) << c.expectLine;
    EXPECT_EQ(m.back(), "CDO.Message invoke SEND flags=3 []");
  }
  MainRun blankAttachment;
  blankAttachment.all().set(12, "  \t").go();
  // A blank attachment path adds no attachment call on any object.
  for (const auto& l : blankAttachment.invokes()) EXPECT_EQ(l.find("ADDATTACHMENT"), std::string::npos);
}

TEST(Message, AbsentArgumentsEndThePhaseAtTheirStep) {
  // With reports on, an absent argument stops the phase at the step that reads it, and the last
  // invoke plus the report's SubC figure show which step. A missing variant-A name stops after
  // CONFIGURATION, a missing sender or variant-B name before FROM, and a missing body or contact
  // address after MDNREQUESTED.
  struct Case { std::function<void(MainRun&)> setup; std::string lastStep; int subCode; } cases[] = {
      {[](MainRun& r) { r.set(1, "1234567890123456").unset(5); }, "CONFIGURATION", 2022},
      {[](MainRun& r) { r.unset(6); }, "CONFIGURATION", 1081},
      {[](MainRun& r) { r.unset(19); }, "CONFIGURATION", 1081},
      {[](MainRun& r) { r.unset(9); }, "MDNREQUESTED", 1081},
      {[](MainRun& r) { r.unset(10); }, "MDNREQUESTED", 2022},
  };
  for (const auto& c : cases) {
    MainRun r;
    r.all().set(13, "S");
    c.setup(r);
    r.go();
    Lines m = r.invokes("CDO.Message");
    ASSERT_FALSE(m.empty());
    EXPECT_NE(m.back().find("invoke " + c.lastStep + " "), std::string::npos) << m.back();
    ASSERT_FALSE(r.gui.shown.empty());
    EXPECT_NE(r.gui.shown.back().text.find("SubC:       " + std::to_string(c.subCode)),
              std::string::npos)
        << r.gui.shown.back().text;
  }
}

// ---------------------------------------------------------------------------
// Failure reports

TEST(Reports, TextsOfBothPhasesInBothDisplays) {
  // An exception raised by SEND; its scode appears in hex after the description in the second
  // report.
  vx::ExcepInfo ex;
  ex.description = u"El servidor rechaz\u00F3 la conexi\u00F3n";
  ex.scode = static_cast<int32_t>(0x80040213);
  // With window switch S both reports are three-second wait windows; otherwise they are info
  // boxes. In an info box the configuration report's parts are joined by semicolons alone, and the
  // message report's by a semicolon and CR LF.
  struct Case { const char* window; std::vector<Shown> shown; } cases[] = {
      {"S",
       {{"wait3", "Velorix - Mensajes",
         "No se ha enviado el correo : to@example.com;\r\nMessage 1 : Argument error"},
        {"wait3", "Velorix - Mensajes",
         "No se ha enviado el correo : to@example.com;\r\nMessage 2 : El servidor rechazó la "
         "conexión (0x80040213)"}}},
      {"",
       {{"info", "Information",
         "No se ha enviado el correo : to@example.com;Error:          1;SubC:       1098;"
         "OSCode:          0;SubSystem: BASE;Message: Argument error"},
        {"info", "Information",
         "No se ha enviado el correo : to@example.com;\r\nError:          1;\r\n"
         "SubC:       1007;\r\nOSCode:          -2147352567;\r\nSubSystem: WINOLE;\r\n"
         "Message: El servidor rechazó la conexión (0x80040213)"}}},
  };
  for (const auto& c : cases) {
    MainRun r;
    r.factory.journal->failInvoke["SEND"] = {vx::DISP_E_EXCEPTION_, ex};
    // The absent port fails the configuration phase and the injected SEND error fails the message
    // phase, so each phase reports once, and the run still exits 0.
    r.all().unset(16).set(13, "S").set(14, c.window).go();
    EXPECT_EQ(r.gui.shown, c.shown) << c.window;
    EXPECT_EQ(r.exitCode, 0);
  }
}

TEST(Reports, CreationErrorCodesInTheBox) {
  MainRun r;
  r.factory.journal->failCreate["CDO.Configuration"] = vx::CO_E_CLASSSTRING_;
  r.factory.journal->failCreate["CDO.Message"] = vx::CO_E_CLASSSTRING_;
  r.all().set(7, " a@b ").set(13, "S").go();
  ASSERT_EQ(r.gui.shown.size(), 2u);
  // Both creations fail. The To list is echoed untrimmed, blanks and all, and the report carries
  // the error's symbolic name.
  EXPECT_EQ(r.gui.shown[0].text,
            "No se ha enviado el correo :  a@b ;Error:       1001;SubC:         -1;"
            "OSCode:          0;SubSystem: TOleAuto;Message: CO_E_CLASSSTRING");
  EXPECT_EQ(r.gui.shown[1].text.substr(0, 40), "No se ha enviado el correo :  a@b ;\r\nErr");
}

TEST(Reports, OnlyAnExactSAsksForThem) {
  // Reports need argument 13 to be exactly S. Lower case, padding, a longer word, an empty text or
  // an absent argument all keep the GUI silent.
  for (const char* sw : {"s", "S ", " S", "SI", "", static_cast<const char*>(nullptr)}) {
    MainRun r;
    r.all().unset(16).unset(7);  // both phases fail; an absent To list raises nothing here
    sw ? r.set(13, sw) : r.unset(13);
    r.factory.journal->failInvoke["SEND"] = {vx::E_FAIL_, {}};
    r.go();
    EXPECT_TRUE(r.gui.shown.empty()) << (sw ? sw : "(absent)");
    EXPECT_EQ(r.exitCode, 0);
  }
}

// With reports on, an absent To list turns the report into a fault that reaches the error handler:
// exit code 1, one dialog, and error.log in the working directory. When the configuration phase
// fails first, the handler is reached from its report and SEND is never called.
TEST(Reports, AbsentToListWithReportsOnEndsTheRunThroughTheErrorHandler) {
  struct Case { bool configFails; bool messagePhaseRuns; } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    MainRun r;
    fs::path cwd = fs::current_path();
    // error.log is written in the working directory, so the run moves into the temporary root and
    // moves back before any ASSERT can return early.
    fs::current_path(r.root.path);
    r.all().unset(7).set(13, "S").set(18, "pa55-w0rd!");
    if (c.configFails) r.unset(16);
    r.factory.journal->failInvoke["SEND"] = {vx::E_FAIL_, {}};
    r.go();
    fs::current_path(cwd);

    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.gui.shown.size(), 1u);
    EXPECT_EQ(r.gui.shown[0].kind, "dialog");
    EXPECT_NE(r.gui.shown[0].text.find("BASE/1081"), std::string::npos);
    bool sent = false;
    for (const auto& l : r.invokes()) sent |= l.find("invoke SEND") != std::string::npos;
    EXPECT_EQ(sent, c.messagePhaseRuns);
    std::ifstream in(r.root.path / "error.log");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Argument error"), std::string::npos);
    EXPECT_NE(log.find("No se ha enviado el correo : "), std::string::npos);
    EXPECT_NE(log.find("Param 17: C \"1\""), std::string::npos);
    // The password is logged as eight asterisks whatever its length, here ten characters.
    EXPECT_NE(log.find("Param 18: C \"********\""), std::string::npos);
    EXPECT_EQ(log.find("pa55-w0rd!"), std::string::npos);
  }
}

TEST(Reports, TheJoinErrorReleasesMainsObjectsOnlyAfterTheDialogHasClosed) {
  // Both phases hold their object when the message phase's report meets the
  // absent To list. MAIN is left only once the handler's dialog has closed,
  // and releases its variables the last declared first.
  MainRun r;
  // The dialog writes into the factory's journal, so its closing and the releases share one
  // sequence.
  r.gui.journal = &r.factory.journal->lines;
  fs::path cwd = fs::current_path();
  fs::current_path(r.root.path);
  r.factory.journal->failInvoke["SEND"] = {vx::E_FAIL_, {}};
  r.all().unset(7).set(13, "S").go();
  fs::current_path(cwd);

  EXPECT_EQ(r.exitCode, 1);
  Lines order;
  for (const auto& l : r.factory.journal->lines)
    if (l == "dialog closed" || l == "CDO.Configuration release" || l == "CDO.Message release")
      order.push_back(l);
  EXPECT_EQ(order, (Lines{"dialog closed", "CDO.Configuration release", "CDO.Message release"}));
}

// ---------------------------------------------------------------------------
// Marker file

namespace {
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Everything under the temporary root, relative to it: a file that lands
// outside TEMP/MAIL shows too.
Lines listing(const fs::path& root) {
  Lines out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

TEST(Marker, NamesAndContents) {
  // An absent or all-blank prefix writes nothing. Otherwise the marker is
  // TEMP/MAIL/<prefix>_<suffix>.TXT, with the prefix kept as given and the suffix trimmed. Its
  // content is the same name in a single-byte encoding in which ñ is byte A4, Á is C1, and €
  // becomes ?. A prefix with .. components writes no file, and a suffix with separators leaves
  // only the folder made beforehand.
  struct Case {
    const char* prefix;  // nullptr: absent
    const char* suffix;  // nullptr: absent
    Lines files;         // everything under the root after the run
    std::string content;  // of the marker, the last of `files`
    // A path under the root created as a directory before the run.
    const char* folder = nullptr;  // made before the run
  } cases[] = {
      {nullptr, nullptr, {}, ""},
      {"", "77", {}, ""},
      {" \t\r\n", "77", {}, ""},
      {"FAC12", "77", {"TEMP", "TEMP/MAIL", "TEMP/MAIL/FAC12_77.TXT"}, "FAC12_77"},
      {" FAC ", "  77  ", {"TEMP", "TEMP/MAIL", "TEMP/MAIL/ FAC _77.TXT"}, " FAC _77"},
      {"FAC", "   ", {"TEMP", "TEMP/MAIL", "TEMP/MAIL/FAC_.TXT"}, "FAC_"},
      {"FAC", nullptr, {"TEMP", "TEMP/MAIL", "TEMP/MAIL/FAC_.TXT"}, "FAC_"},
      {"Año", "ñ", {"TEMP", "TEMP/MAIL", "TEMP/MAIL/Año_ñ.TXT"}, "A\xA4o_\xA4"},
      {"FAC", "Á€", {"TEMP", "TEMP/MAIL", "TEMP/MAIL/FAC_Á€.TXT"}, "FAC_\xC1?"},
      // Unrefused, each would write x_1.TXT or x.TXT at the root.
      {"..\\..\\x", "1", {"TEMP", "TEMP/MAIL"}, ""},
      {"../../x", "1", {"TEMP", "TEMP/MAIL"}, ""},
      {"a", "/../../../x", {"TEMP", "TEMP/MAIL", "TEMP/MAIL/a_"}, "", "TEMP/MAIL/a_"},
      {"a", "\\..\\..\\..\\x", {"TEMP", "TEMP/MAIL", "TEMP/MAIL/a_"}, "", "TEMP/MAIL/a_"},
  };
  for (const auto& c : cases) {
    MainRun r;
    if (c.folder) fs::create_directories(r.root.path / c.folder);
    r.all().set(13, "S");
    c.prefix ? r.set(20, c.prefix) : r.unset(20);
    c.suffix ? r.set(21, c.suffix) : r.unset(21);
    r.go();
    EXPECT_EQ(listing(r.root.path), c.files)
        << (c.prefix ? c.prefix : "(absent)") << " " << (c.suffix ? c.suffix : "(absent)");
    // Cases with no marker have empty content and nothing to read.
    if (!c.content.empty()) {
      EXPECT_EQ(read_file(r.root.path / c.files.back()), c.content);
    }
    // The message after << is evaluated only when the check fails, and then shown has an element.
    EXPECT_TRUE(r.gui.shown.empty()) << r.gui.shown[0].text;  // nothing reported
  }
}

// An older, longer marker with the same name is cut down to the new content rather than
// overwritten in part.
TEST(Marker, ReplacesALongerFileExactly) {
  MainRun r;
  fs::create_directories(r.root.path / "TEMP" / "MAIL");
  std::ofstream(r.root.path / "TEMP/MAIL/F_1.TXT") << "old content that is longer";
  r.all().set(20, "F").set(21, "1").go();
  EXPECT_EQ(read_file(r.root.path / "TEMP/MAIL/F_1.TXT"), "F_1");
}

// A failed send leaves nothing under the root, not even TEMP. A failed configuration creation does
// not stop the send, so the marker is still written.
TEST(Marker, OnlyAfterAGoodSend) {
  MainRun failed;
  failed.factory.journal->failInvoke["SEND"] = {vx::E_FAIL_, {}};
  failed.all().set(20, "F").set(21, "1").go();
  EXPECT_TRUE(listing(failed.root.path).empty());

  MainRun afterFailedConfiguration;
  afterFailedConfiguration.factory.journal->failCreate["CDO.Configuration"] = vx::E_FAIL_;
  afterFailedConfiguration.all().set(20, "F").set(21, "1").go();
  EXPECT_EQ(read_file(afterFailedConfiguration.root.path / "TEMP/MAIL/F_1.TXT"), "F_1");
}
