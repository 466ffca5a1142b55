// The default error handler, in force outside the guarded phases. Where a
// runtime error is raised, it writes "error.log" in the current directory,
// shows its dialog and ends the run with exit code 1: every procedure is
// left then, and releases its variables, only after the dialog has closed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmdline.h"
#include "error.h"

namespace vx {

// A call level: a procedure's parameters and own variables, as the error
// log lists them. Declared at the top of a procedure, it is one of the live
// call levels until the procedure is left.
class Frame {
 public:
  struct Local {
    const char* name;
    const Value* value;
  };
  // `maskedParam`: the number of a parameter whose value is never written
  // in the clear (0 for none).
  Frame(const char* procedure, const Args& args, std::vector<Local> locals, int maskedParam);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // The live call levels, the innermost first.
  static std::vector<const Frame*> live();

  const char* procedure() const { return procedure_; }
  const Args& args() const { return args_; }
  const std::vector<Local>& locals() const { return locals_; }
  int masked_param() const { return masked_; }

 private:
  const char* procedure_;
  const Args& args_;
  std::vector<Local> locals_;
  int masked_;
  const Frame* outer_;
  static inline const Frame* innermost_ = nullptr;
};

// Thrown by the default error handler to end the run: it leaves every
// procedure, which releases their variables the most recent first, up to
// start-up, which ends the process with `code`. It is no std::exception,
// so that nothing on the way takes it for an error of its own.
struct RunEnded {
  int code;
};

// The default error handler: report_error, then the end of the run.
// Start-up puts it in force while MAIN runs.
[[noreturn]] void default_error_handler(const std::shared_ptr<ErrorObject>& e);

// Writes the error log to `logPath` (going on without it when it cannot be
// written) and shows the error dialog until it is closed. Never raises.
void report_error(const ErrorObject& e, const std::string& logPath = "error.log") noexcept;

// The text of the error log, as it is written.
std::string error_log_text(const ErrorObject& e);

}  // namespace vx
