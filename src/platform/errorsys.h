// The default error handler: in force outside the guarded phases. It writes
// "error.log" in the current directory, shows its dialog and ends the run
// with exit code 1.
#pragma once

#include <string>
#include <vector>

#include "cmdline.h"
#include "error.h"

namespace vx {

// A procedure's parameters and own variables, as the error log lists them.
// Declared at the top of a procedure; when an error leaves the procedure,
// the frame is recorded on the way out for the handler to write.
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
  // True when `v` is the text of a masked parameter of a recorded frame.
  static bool is_masked_value(const Value& v);
  Frame& operator=(const Frame&) = delete;

 private:
  const char* procedure_;
  const Args& args_;
  std::vector<Local> locals_;
  int masked_;
  int uncaught_;
  static inline Value masked_value_;
};

// Writes the error log (to `logPath`), shows the dialog, returns the exit
// code the run must end with (1).
int default_error_handler(const ErrorObject& e, const std::string& logPath = "error.log");

// The text of the error log for an error (exposed for tests).
std::string error_log_text(const ErrorObject& e);

// Forgets recorded frames (tests).
void clear_recorded_frames();

}  // namespace vx
