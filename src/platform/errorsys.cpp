#include "errorsys.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gui.h"
#include "process.h"
#include "text.h"

namespace vx {
namespace {

constexpr const char* kMask = "C \"********\" (masked)";

struct RecordedFrame {
  std::string procedure;
  std::vector<std::string> lines;
};

std::vector<RecordedFrame>& recorded() {
  static std::vector<RecordedFrame> frames;
  return frames;
}

std::string now_text() {
  std::time_t t = std::time(nullptr);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return buf;
}

std::string summary_of(const ErrorObject& e) {
  std::ostringstream s;
  s << "Error " << e.subSystem << "/" << e.subCode << "  " << e.description;
  if (!e.operation.empty()) s << ": " << e.operation;
  return s.str();
}

std::string stack_text() {
  std::string s;
  for (const auto& f : recorded()) s += "Called from " + f.procedure + "\n";
  s += "Called from (start-up)\n";
  return s;
}

}  // namespace

Frame::Frame(const char* procedure, const Args& args, std::vector<Local> locals, int maskedParam)
    : procedure_(procedure),
      args_(args),
      locals_(std::move(locals)),
      masked_(maskedParam),
      uncaught_(std::uncaught_exceptions()) {}

Frame::~Frame() {
  if (std::uncaught_exceptions() <= uncaught_) return;
  // Leaving by an error: record what the handler will list.
  RecordedFrame f;
  f.procedure = procedure_;
  for (int n = 1; n <= kArgCount; ++n) {
    std::string v = n == masked_ && !args_[n].absent() ? kMask : args_[n].describe();
    f.lines.push_back("   Param " + std::to_string(n) + ": " + v);
  }
  int i = 1;
  for (const auto& l : locals_)
    f.lines.push_back("   Local " + std::to_string(i++) + " (" + l.name + "): " + l.value->describe());
  recorded().push_back(std::move(f));
  masked_value_ = masked_ ? args_[masked_] : Value();
}

bool Frame::is_masked_value(const Value& v) {
  return v.is_text() && masked_value_.is_text() && !masked_value_.str().empty() &&
         v.str() == masked_value_.str();
}

void clear_recorded_frames() { recorded().clear(); }

std::string error_log_text(const ErrorObject& e) {
  std::ostringstream s;
  std::u16string exe = executable_path();
  std::string exePath = to_utf8(exe);
  std::error_code ec;
  auto size = std::filesystem::file_size(std::filesystem::path(exePath), ec);

  s << "Application\n===========\n";
  s << "   Path and name: " << exePath << (ec ? "" : " (" + std::to_string(size) + " bytes)") << "\n";
  s << "   Time from start: " << run_milliseconds() / 1000.0 << " seconds\n";
  s << "   Error occurred at: " << now_text() << "\n";
  s << "   Error description: " << summary_of(e) << "\n";
  s << "   Severity: " << e.severity << "  GenCode: " << e.genCode << "  SubCode: " << e.subCode
    << "  OsCode: " << e.osCode << "\n";
  for (size_t i = 0; i < e.args.size(); ++i) {
    const Value& a = e.args[i];
    bool secret = Frame::is_masked_value(a);
    s << "   Args:\n     [" << (i + 1) << "] = " << (secret ? kMask : a.describe()) << "\n";
  }
  s << "\nStack Calls\n===========\n" << stack_text();
  s << "\nSystem\n======\n";
  s << "   Processors: " << std::thread::hardware_concurrency() << "\n";
  s << "\nVariables in use\n================\n";
  for (const auto& f : recorded()) {
    s << "   Procedure " << f.procedure << "\n";
    for (const auto& l : f.lines) s << l << "\n";
  }
  return s.str();
}

int default_error_handler(const ErrorObject& e, const std::string& logPath) {
  {
    std::ofstream log(std::filesystem::path(to_u16(logPath)), std::ios::binary | std::ios::trunc);
    if (log) log << error_log_text(e);
  }
  gui().error_dialog(summary_of(e), stack_text(), logPath);
  return 1;
}

}  // namespace vx
