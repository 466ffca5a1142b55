/*
 * Builds the error log from an error object and from the live call levels, which form a stack
 * linked through Frame::innermost_ and outer_. Before any text reaches the log or the dialog, a
 * Scrubber built from the masked parameters of those levels hides each secret, both in plain form
 * and inside base64. report_error writes the log and then shows the dialog, and a failure in
 * either step is swallowed. default_error_handler puts the phase handler back first, reports the
 * error, and then throws RunEnded so the stack unwinds to start-up.
 */
#include "errorsys.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "automation.h"
#include "base64.h"
#include "gui.h"
#include "process.h"
#include "sysinfo.h"
#include "text.h"
#include "value_rules.h"

#ifndef VX_VERSION
#define VX_VERSION "(version unknown)"
#endif

namespace vx {
namespace {

// Stands in both for a plain secret and for a whole base64 run that hides one.
constexpr char kMask[] = "********";

#if defined(__clang__)
constexpr const char* kCompiler = __VERSION__;  // "Clang 16.0.6 ..."
#elif defined(__GNUC__)
constexpr const char* kCompiler = "GCC " __VERSION__;
#else
constexpr const char* kCompiler = kUnknown;
#endif

// --- Secrets ---------------------------------------------------------------

// Masks every form of the secrets in a text: the secret itself, and each
// run of base64 characters that, decoded, holds one (the secret alone, an
// AUTH PLAIN string "\0user\0secret", whatever else was encoded with it).
// A run is decoded from each of its first four characters, so that it is
// found wherever its encoding began.
class Scrubber {
 public:
  // An empty secret hides nothing.
  explicit Scrubber(std::vector<std::string> secrets) {
    // Empty secrets are dropped, since find("") would match at every position.
    for (auto& s : secrets)
      if (!s.empty()) secrets_.push_back(std::move(s));
  }

  std::string operator()(std::string text) const {
    if (secrets_.empty()) return text;
    // The search resumes past the mask just written, so the mask is never searched again. For the
    // secret "pw", "a pw b" becomes "a ******** b".
    for (const auto& s : secrets_)
      for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + sizeof kMask - 1))
        text.replace(at, s.size(), kMask);
    std::string out;
    out.reserve(text.size());
    // The second pass copies the text, replacing each maximal run of base64 characters as a whole.
    for (size_t i = 0; i < text.size();) {
      if (base64_value(text[i]) < 0) {
        out += text[i++];
        continue;
      }
      size_t end = i;
      while (end < text.size() && base64_value(text[end]) >= 0) ++end;
      const std::string_view run = std::string_view(text).substr(i, end - i);
      while (end < text.size() && end - i < run.size() + 2 && text[end] == '=') ++end;
      out += hides_secret(run) ? std::string_view(kMask) : std::string_view(text).substr(i, end - i);
      i = end;
    }
    return out;
  }

 private:
  bool hides_secret(std::string_view run) const {
    for (const auto& s : secrets_) {
      // A run shorter than the encoding of the secret alone cannot hold it: an 8-byte secret needs
      // (32 + 2) / 3 = 11 characters.
      if (run.size() < (s.size() * 4 + 2) / 3) continue;
      // Each character carries 6 bits and each byte 8, so the four starting offsets cover every
      // way the secret's bytes can line up with the characters.
      for (size_t from = 0; from < 4 && from < run.size(); ++from)
        if (base64_decoded(run.substr(from)).find(s) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> secrets_;
};

// The scrubber of the masked parameters of the live call levels, as a run
// would send them (trimmed).
Scrubber secret_scrubber() {
  std::vector<std::string> secrets;
  for (const Frame* f : Frame::live()) {
    const int m = f->masked_param();
    // Skips levels with no masked parameter (0), with a number out of range, or with a value that
    // is not text.
    if (m < 1 || m > kArgCount || !f->args()[m].is_text()) continue;
    secrets.push_back(ALLTRIM(f->args()[m]).str());
  }
  return Scrubber(std::move(secrets));
}

// --- The texts of the log and the dialog ------------------------------------

// Control characters in caret notation, so that a value stays on its line.
std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes map to '^' plus the byte + 0x40: 0x0A becomes "^J", and 0x7F becomes "^?".
    if (u < 0x20 || u == 0x7F) {
      out += '^';
      out += static_cast<char>(u == 0x7F ? '?' : u + 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

const char* severity_word(int severity) {
  switch (severity) {
    case 0: return "Note";
    case 1: return "Warning";
    case 3: return "Catastrophic error";
    // Any severity other than 0, 1 or 3 reads as "Error".
    default: return "Error";
  }
}

// The line that names the error: severity, subsystem and code, description
// and operation.
std::string summary_of(const ErrorObject& e) {
  // Severity 2, subsystem BASE, subcode 5, description "Argument error" and operation "+" give
  // "Error BASE/5  Argument error: +".
  std::string s = std::string(severity_word(e.severity)) + " " + e.subSystem + "/" +
                  std::to_string(e.subCode) + "  " + e.description;
  if (!e.operation.empty()) s += ": " + e.operation;
  return s;
}

std::vector<std::string> call_levels() {
  std::vector<std::string> out;
  for (const Frame* f : Frame::live()) out.push_back(std::string("Called from ") + f->procedure());
  // Start-up is always the last line, so the list is never empty.
  out.push_back("Called from (start-up)");
  return out;
}

std::string now_text() {
  const std::time_t t = std::time(nullptr);
  const std::tm* local = std::localtime(&t);
  char buf[64];
  // When localtime or strftime fails, the time is written as unknown.
  return local && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", local) ? buf : kUnknown;
}

std::string seconds_text(long long ms) {
  char buf[64];
  // 12345 ms prints as "12.345 seconds".
  std::snprintf(buf, sizeof buf, "%lld.%03lld seconds", ms / 1000, ms % 1000);
  return buf;
}

const char* yes_no(bool b) { return b ? "yes" : "no"; }

// The log as it is built: sections of indented lines. Every value passes
// the scrubber and is made printable; the whole text passes the scrubber
// once more at the end.
class LogText {
 public:
  explicit LogText(const Scrubber& scrub) : scrub_(scrub) {}

  void heading(const std::string& title) {
    // A blank line comes before every heading but the first, and the underline is as long as the
    // title.
    if (!out_.empty()) out_ += '\n';
    out_ += title + '\n' + std::string(title.size(), '=') + '\n';
  }
  void line(const std::string& text, int indent = 3) {
    out_ += std::string(static_cast<size_t>(indent), ' ') + text + '\n';
  }
  void field(const std::string& label, const std::string& value, int indent = 3) {
    line(label + ": " + shown(value), indent);
  }
  std::string shown(const std::string& raw) const { return printable(scrub_(raw)); }

  // The text with the system's line ends.
  std::string finished() const {
    // The text is scrubbed once more, and then every '\n' becomes the platform's line end.
    const std::string text = scrub_(out_);
    const std::string_view end = text_line_end();
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) c == '\n' ? out += end : out += c;
    return out;
  }

 private:
  // Held by reference, so the scrubber must outlive the LogText; error_log_text keeps both on its
  // own stack.
  const Scrubber& scrub_;
  std::string out_;
};

void application_section(LogText& log, const ErrorObject& e) {
  log.heading("Application");
  const std::u16string exe = executable_path();
  const std::string exeText = to_utf8(exe);
  // Splits at the last slash or backslash. With neither, the path is unknown and the name is the
  // whole text.
  const size_t slash = exeText.find_last_of("\\/");
  log.field("Path", slash == std::string::npos ? kUnknown : exeText.substr(0, slash + 1));
  log.field("Name", exeText.substr(slash == std::string::npos ? 0 : slash + 1));
  std::error_code ec;
  // The error_code overload means a size that cannot be read shows as unknown instead of throwing.
  const auto size = std::filesystem::file_size(std::filesystem::path(exe), ec);
  log.field("Size", ec ? kUnknown : std::to_string(size) + " bytes");
  log.field("Runtime", "velorix_mail " VX_VERSION);
  log.field("GUI kit", gui_kit());
  log.field("Compiler", kCompiler);
  log.field("Operating system", operating_system());
  log.field("Time since start", seconds_text(run_milliseconds()));
  log.field("Date and time of the error", now_text());
  log.field("Error", summary_of(e));
  log.field("Description", e.description);
  log.field("Operation", e.operation.empty() ? "(none)" : e.operation);
  log.line("Severity: " + std::to_string(e.severity) + "  GenCode: " + std::to_string(e.genCode) +
           "  SubCode: " + std::to_string(e.subCode) + "  OsCode: " + std::to_string(e.osCode));
  log.line(std::string("Can retry: ") + yes_no(e.canRetry) + "  Can default: " +
           yes_no(e.canDefault) + "  Can substitute: " + yes_no(e.canSubstitute) +
           "  Tries: " + std::to_string(e.tries));
  log.field("File name", e.fileName.empty() ? "(none)" : e.fileName);
  if (e.args.empty()) {
    log.line("Arguments: none");
  } else {
    log.line("Arguments:");
    for (size_t i = 0; i < e.args.size(); ++i)
      log.field("[" + std::to_string(i + 1) + "]", describe(e.args[i]), 6);
  }
}

void system_section(LogText& log) {
  log.heading("System");
  for (const auto& f : system_figures()) log.field(f.label, f.value);
  log.line("Running applications (of this account):");
  const auto processes = account_processes();
  if (processes.empty()) log.line(kUnknown, 6);
  // Process names pass through shown themselves, because line() does not scrub or escape its text.
  for (const auto& p : processes) log.line(std::to_string(p.pid) + "  " + log.shown(p.name), 6);
}

void variables_section(LogText& log) {
  log.heading("Variables in use");
  const auto frames = Frame::live();
  if (frames.empty()) log.line("None: no procedure is running.");
  for (const Frame* f : frames) {
    log.line(std::string("Procedure ") + f->procedure());
    for (int n = 1; n <= kArgCount; ++n) {
      const Value& v = f->args()[n];
      const std::string label = "Param " + std::to_string(n);
      // A masked parameter shows the mask only when it holds a value; an absent one prints as "U
      // NIL" through describe.
      if (n == f->masked_param() && !v.absent())
        log.line(label + ": C \"" + kMask + "\" (masked)", 6);
      else
        log.field(label, describe(v), 6);
    }
    int i = 0;
    // Locals are numbered from 1 in the order given, and each value is read through its pointer at
    // the time of the error.
    for (const auto& l : f->locals())
      log.field("Local " + std::to_string(++i) + " (" + l.name + ")", describe(*l.value), 6);
  }
}

void classes_section(LogText& log) {
  log.heading("Classes in use");
  const auto& classes = created_classes();
  if (classes.empty()) log.line("None: this run created no automation object.");
  for (const auto& c : classes)
    log.field(c.progId, std::to_string(c.objects) + (c.objects == 1 ? " object" : " objects"));
}

}  // namespace

// --- Call levels ---------------------------------------------------------------

Frame::Frame(const char* procedure, const Args& args, std::vector<Local> locals, int maskedParam)
    : procedure_(procedure),
      args_(args),
      locals_(std::move(locals)),
      masked_(maskedParam),
      outer_(innermost_) {
  // The new level becomes the innermost one, and the destructor restores the level before it. That
  // is correct only when levels end in reverse order of creation, as scoped declarations do.
  innermost_ = this;
}

Frame::~Frame() { innermost_ = outer_; }

std::vector<const Frame*> Frame::live() {
  std::vector<const Frame*> out;
  for (const Frame* f = innermost_; f; f = f->outer_) out.push_back(f);
  return out;
}

// --- The handler -------------------------------------------------------------------

std::string error_log_text(const ErrorObject& e) {
  // One scrubber, built from the levels live now, serves every section.
  const Scrubber scrub = secret_scrubber();
  LogText log(scrub);
  application_section(log, e);
  // The call levels come right after the application section, before the system figures.
  log.heading("Stack Calls");
  for (const auto& l : call_levels()) log.line(l);
  system_section(log);
  variables_section(log);
  log.heading("Database drivers");
  log.line("None: this program links no database driver.");
  log.heading("Tables in use");
  log.line("None: this program opens no table.");
  classes_section(log);
  log.heading("Memory");
  for (const auto& f : memory_figures()) log.field(f.label, f.value);
  return log.finished();
}

void report_error(const ErrorObject& e, const std::string& logPath) noexcept {
  // A log that cannot be built or written is given up, and the dialog is still shown.
  try {
    const std::string text = error_log_text(e);
    // Binary mode writes the line ends from finished() unchanged; truncation replaces any earlier
    // log.
    std::ofstream log(std::filesystem::path(to_u16(logPath)), std::ios::binary | std::ios::trunc);
    log << text;
  } catch (...) {
    // No log: the dialog all the same.
  }
  try {
    // The dialog builds its own scrubber, since the first one died with the log's try block; the
    // summary and the stack are scrubbed, the log path is not.
    const Scrubber scrub = secret_scrubber();
    std::string stack;
    for (const auto& l : call_levels()) stack += l + '\n';
    gui().error_dialog(scrub(summary_of(e)), scrub(stack), logPath);
  } catch (...) {
    // A dialog that failed has nothing more to show.
  }
}

void default_error_handler(const std::shared_ptr<ErrorObject>& e) {
  // An error raised while the handler works comes back as a break to it,
  // never into the handler again.
  set_error_handler(phase_handler);
  // Writes to the default path, "error.log".
  report_error(*e);
  // The run ends with exit code 1 once the dialog has closed, unwinding every procedure on the
  // way.
  throw RunEnded{1};
}

}  // namespace vx
