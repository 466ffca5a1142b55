// The default error handler's log: its sections in order, the call levels
// and variables of the procedures that are running, and the password in no
// form at all; and the handler for an error that no raise handed to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "fake_automation.h"
#include "platform/automation.h"
#include "platform/errorsys.h"
#include "platform/gui.h"
#include "platform/startup.h"
#include "platform/value_rules.h"
#include "raised.h"

namespace fs = std::filesystem;
using vx::Value;
using vxtest::raised;

namespace {

// Keeps the argument tables below short by wrapping a C string as a text Value.
Value T(const char* s) { return Value::text(s); }

using Section = std::vector<std::string>;

// The log's sections by heading: a heading is a line underlined with "=".
std::map<std::string, Section> sections_of(const std::string& log, std::vector<std::string>* order) {
  // Splits on '\n'. A log that ends in '\n' also yields a final empty line, because p then equals
  // log.size() and the loop runs once more.
  std::vector<std::string> lines;
  for (size_t p = 0; p <= log.size();) {
    size_t e = log.find('\n', p);
    if (e == std::string::npos) e = log.size();
    lines.push_back(log.substr(p, e - p));
    p = e + 1;
  }
  std::map<std::string, Section> out;
  Section* current = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    // A heading needs a next line of exactly as many '=' as it has characters: "System" over
    // "======" counts, over "=====" it does not. The ++i skips the underline. Empty lines, and
    // lines before the first heading, are dropped.
    if (i + 1 < lines.size() && !lines[i].empty() &&
        lines[i + 1] == std::string(lines[i].size(), '=')) {
      order->push_back(lines[i]);
      current = &out[lines[i]];
      ++i;
    } else if (current && !lines[i].empty()) {
      current->push_back(lines[i]);
    }
  }
  return out;
}

// Standard base64: each 3 bytes form a 24-bit v, read as four 6-bit indices at bits 18, 12, 6 and
// 0. A 4-byte input gives one full group, then two characters and "==", so 8 characters in all.
std::string base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                       static_cast<unsigned char>(in[i + 1]) << 8 | static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += k[v >> s & 63];
  }
  // One byte left over gives two characters and "=="; two bytes left over give three characters
  // and "=".
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {k[v >> 18 & 63], k[v >> 12 & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {k[v >> 18 & 63], k[v >> 12 & 63], k[v >> 6 & 63], '='};
  }
  return out;
}

// Reads the process's command name, the first line of /proc/self/comm without its newline. The
// System section lists this name after the pid.
std::string comm_of_this_process() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

TEST(ErrorLog, SectionsInOrderWithWhatEachHolds) {
  // The factory stays in force for the whole test. The two objects made of one class must show as
  // "2 objects" under Classes in use.
  vxtest::RecordingFactory factory;
  vx::CREATEOBJECT(T("Test.ErrorLog.Class"));
  vx::CREATEOBJECT(T("Test.ErrorLog.Class"));
  factory.journal->failCreate["Test.ErrorLog.NotMade"] = vx::CO_E_CLASSSTRING_;
  // This creation fails with CO_E_CLASSSTRING_, so no object of NotMade exists and the class must
  // not be counted.
  raised([] { vx::CREATEOBJECT(T("Test.ErrorLog.NotMade")); });

  // Two call levels, as a procedure that MAIN called would make.
  vx::Args outerArgs;
  outerArgs[1] = T("outer");
  // The blanks around this value belong to it. The log must show this parameter only as asterisks.
  outerArgs[18] = T(" pw-of-the-log ");
  Value local = T("local value");
  // Later frames are listed first: INNER comes before OUTER, both in Stack Calls and in Variables
  // in use.
  vx::Frame outer("OUTER", outerArgs, {{"a local", &local}}, 18);
  vx::Args innerArgs;
  innerArgs[2] = T("inner");
  innerArgs[3] = T("two\r\nlines");
  vx::Frame inner("INNER", innerArgs, {}, 0);
  // JOIN of a text and a NIL value raises the error the log describes: BASE/1081 on "+", with
  // arguments C "left" and U NIL.
  auto e = raised([] { vx::JOIN(T("left"), Value()); });
  const std::string log = vx::error_log_text(*e);

  // The Application section must show the executable's directory with a trailing '/', its file
  // name and its size in bytes.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const std::string self = std::to_string(getpid()) + "  " + comm_of_this_process();
  struct Expected {
    const char* heading;
    std::vector<std::string> lines;  // each the start of a line, in this order
  } expected[] = {
      {"Application",
       {"   Path: " + exe.parent_path().string() + "/", "   Name: " + exe.filename().string(),
        "   Size: " + std::to_string(fs::file_size(exe)) + " bytes", "   Runtime: velorix_mail ",
        "   GUI kit: FLTK ", "   Compiler: ", "   Operating system: Linux ",
        "   Time since start: ", "   Date and time of the error: 2",
        "   Error: Error BASE/1081  Argument error: +", "   Description: Argument error",
        "   Operation: +", "   Severity: 2  GenCode: 1  SubCode: 1081  OsCode: 0",
        "   Can retry: no  Can default: no  Can substitute: yes  Tries: 0",
        "   File name: (none)", "   Arguments:", "      [1]: C \"left\"", "      [2]: U NIL"}},
      {"Stack Calls",
       {"   Called from INNER", "   Called from OUTER", "   Called from (start-up)"}},
      {"System",
       {"   Processor: ", "   Processors: ", "   Memory: ", "   Memory available: ",
        "   File descriptors: ", "   Running applications (of this account):",
        "      " + self}},
      {"Variables in use",
       {"   Procedure INNER", "      Param 1: U NIL", "      Param 2: C \"inner\"",
        "      Param 3: C \"two^M^Jlines\"", "   Procedure OUTER", "      Param 1: C \"outer\"",
        "      Param 18: C \"********\" (masked)", "      Local 1 (a local): C \"local value\""}},
      {"Database drivers", {"   None: this program links no database driver."}},
      {"Tables in use", {"   None: this program opens no table."}},
      {"Classes in use", {"   Test.ErrorLog.Class: 2 objects"}},
      {"Memory", {"   Resident: ", "   Peak resident: "}},
  };

  // The headings, in the order they appear in the log.
  std::vector<std::string> order;
  auto sections = sections_of(log, &order);
  std::vector<std::string> headings;
  for (const auto& x : expected) headings.push_back(x.heading);
  // All eight headings, in exactly this order and with no others.
  EXPECT_EQ(order, headings) << log;
  for (const auto& x : expected) {
    const Section& s = sections[x.heading];
    // Since at only moves forward, the wanted prefixes must come in the listed order. Other lines
    // may lie between them, and rfind(want, 0) == 0 tests for a prefix.
    size_t at = 0;
    for (const auto& want : x.lines) {
      while (at < s.size() && s[at].rfind(want, 0) != 0) ++at;
      EXPECT_LT(at, s.size()) << x.heading << ": no line \"" << want << "\" (in this order)\n" << log;
    }
  }
  // A class whose creation failed must not be listed.
  for (const auto& l : sections["Classes in use"])
    EXPECT_EQ(l.find("NotMade"), std::string::npos) << "a class no object was made of: " << l;
  // Figures that every Linux system has are read.
  for (const auto& l : sections["System"])
    for (const char* always : {"   Processors: ", "   Memory: ", "   File descriptors: "})
      if (l.rfind(always, 0) == 0) {
        // These three figures must be read, never shown as "unknown".
        EXPECT_EQ(l.find("unknown"), std::string::npos) << l;
      }
}

TEST(ErrorLog, ThePasswordInNoForm) {
  // Argument 18 as the caller gives it (blanks around it); the run sends it
  // trimmed, with the account name "me@x.es".
  const std::string pw = "Pa55\tword!";
  const std::string forms[] = {
      pw,
      "Pa55^Iword!",  // as the log would print the TAB
      base64(pw),
      base64(std::string("\0me@x.es\0", 9) + pw),         // AUTH PLAIN
      base64("me@x.es" + std::string(1, '\0') + "me@x.es" + std::string(1, '\0') + pw),
  };
  // Each case puts the password somewhere other than argument 18.
  struct Case {
    const char* where;
    std::function<void(vx::Args&, vx::ErrorObject&)> put;
  } cases[] = {
      {"argument 18 itself", [](vx::Args&, vx::ErrorObject&) {}},
      {"another argument", [&](vx::Args& a, vx::ErrorObject&) { a[8] = T(("Re: " + pw).c_str()); }},
      {"the error's description",
       [&](vx::Args&, vx::ErrorObject& e) { e.description = "Refused: " + pw + " (535)"; }},
      {"base64 of it in an argument of the error",
       [&](vx::Args&, vx::ErrorObject& e) { e.args.push_back(Value::text(base64(pw))); }},
      {"AUTH PLAIN after a word",
       [&](vx::Args&, vx::ErrorObject& e) {
         e.description = "AUTH PLAIN " + base64(std::string("\0me@x.es\0", 9) + pw);
       }},
      {"AUTH PLAIN with the account twice, glued to text before it",
       [&](vx::Args& a, vx::ErrorObject&) {
         // Text is glued before and after the base64, so no blank separates it from its
         // neighbours.
         a[9] = Value::text("xy" + base64("me@x.es" + std::string(1, '\0') + "me@x.es" +
                                          std::string(1, '\0') + pw) + "z");
       }},
  };
  // Each case starts from fresh arguments and a fresh error: the account goes in argument 6 and
  // the padded password in argument 18.
  for (const auto& c : cases) {
    vx::Args a;
    a[6] = T("me@x.es");
    a[18] = Value::text("  " + pw + "  ");
    vx::ErrorObject e;
    e.subSystem = "BASE";
    e.description = "Argument error";
    c.put(a, e);
    // The frame is made after put, so the case's changes to the arguments are in it.
    vx::Frame frame("MAIN", a, {}, 18);
    const std::string log = vx::error_log_text(e);
    for (const auto& f : forms) EXPECT_EQ(log.find(f), std::string::npos) << c.where << ": " << f;
    EXPECT_NE(log.find("Param 18: C \"********\" (masked)"), std::string::npos) << c.where;
  }
}

TEST(ErrorLog, TextThatHidesNoPasswordStandsAsItIs) {
  // Words and base64 of other texts are no form of the password.
  vx::Args a;
  a[18] = T("Pa55word");
  // The account with "other" in place of the password is 1 + 7 + 1 + 5 = 15 bytes. Its base64,
  // like the separate words, must stay unchanged.
  a[9] = Value::text("QUJD " + base64(std::string("\0me@x.es\0other", 15)) + " Pa55 word");
  vx::Frame frame("MAIN", a, {}, 18);
  const std::string log = vx::error_log_text(vx::ErrorObject());
  // The whole value of argument 9 must appear exactly as given.
  EXPECT_NE(log.find("Param 9: C \"" + a[9].str() + "\""), std::string::npos) << log;
}

namespace {
// Stands in for the GUI while it lives and restores the previous one on destruction. It keeps only
// the summaries of error dialogs.
class DialogRecorder : public vx::Gui {
 public:
  DialogRecorder() : previous_(vx::set_gui(this)) {}
  ~DialogRecorder() override { vx::set_gui(previous_); }
  void msg_wait(const std::string&, const std::string&, int) override {}
  void msg_info(const std::string&) override {}
  void error_dialog(const std::string& summary, const std::string&, const std::string&) override {
    summaries.push_back(summary);
  }
  std::vector<std::string> summaries;

 private:
  vx::Gui* previous_;
};
}  // namespace

TEST(DefaultHandler, AnExceptionThatNoRaiseMadeStillEndsTheRunThroughIt) {
  // Such as running out of memory: it reaches the handler once MAIN is left.
  DialogRecorder dialogs;
  // mkdtemp fills in the XXXXXX in tmpl itself. Working in that directory keeps the error.log the
  // handler writes out of the test's own directory.
  char tmpl[] = "/tmp/vxhandler.XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  // The exception comes from no raise, yet it ends the run through the handler with exit code 1.
  const int code = vx::run_main([](const vx::Args&) -> Value { throw std::bad_alloc(); }, vx::Args());
  // Restores the working directory before the checks and the removal of the temporary one.
  fs::current_path(cwd);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(dialogs.summaries, std::vector<std::string>{"Error BASE/0  std::bad_alloc"});
  EXPECT_TRUE(fs::exists(dir / "error.log"));
  fs::remove_all(dir);
}
