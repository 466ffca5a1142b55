// Error objects, the handler in force that every runtime error is handed
// to, and guarded phases.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "value.h"

namespace vx {

struct ErrorObject {
  std::string subSystem;
  int32_t genCode = 0;
  int32_t subCode = 0;
  int32_t osCode = 0;
  std::string description;
  std::string operation;
  std::vector<Value> args;
  int severity = 2;  // 0 a note, 1 a warning, 2 an error, 3 a catastrophic error
  // What the error allows: trying the failing step again, going on with a
  // default value, or with a substitute value. The error log shows them; no
  // error that reaches the default handler allows a retry or a default, so
  // its dialog never offers "&Retry" or "&Default".
  bool canRetry = false;
  bool canDefault = false;
  bool canSubstitute = false;
  std::string fileName;  // the file a file error is about
  int tries = 0;         // how often the failing step has been tried again
};

// The break that carries an error object to the innermost guarded phase: by
// reference, so that the phase reads exactly what the raiser set.
class RuntimeError : public std::exception {
 public:
  explicit RuntimeError(std::shared_ptr<ErrorObject> e) : err_(std::move(e)) {}
  const std::shared_ptr<ErrorObject>& error() const { return err_; }
  const char* what() const noexcept override { return err_->description.c_str(); }

 private:
  std::shared_ptr<ErrorObject> err_;
};

// An error handler takes every runtime error raised while it is in force,
// at the point of the raise. It never returns to the raiser: it raises a
// break to a guarded phase, or ends the run.
using ErrorHandler = void (*)(const std::shared_ptr<ErrorObject>& e);

// The handler of a guarded phase: raises the break (RuntimeError). It is in
// force wherever no other has been put in place.
[[noreturn]] void phase_handler(const std::shared_ptr<ErrorObject>& e);

// Puts `h` in force (nullptr: the phase handler); returns the handler that was.
ErrorHandler set_error_handler(ErrorHandler h);

// Hands `e` to the handler in force.
// A one-line description of a value for logs: its kind and value.
std::string describe(const Value& v);

[[noreturn]] void raise(std::shared_ptr<ErrorObject> e);

// The argument errors of the value rules (subsystem "BASE").
[[noreturn]] void raise_argument_error(int32_t subCode, const char* operation,
                                       std::vector<Value> args);

std::shared_ptr<ErrorObject> error_from_exception(const std::exception& e);

// A handler in force for the life of this object, however the scope is
// left; then the handler it replaced is back.
class HandlerInForce {
 public:
  explicit HandlerInForce(ErrorHandler h) : kept_(set_error_handler(h)) {}
  ~HandlerInForce() { set_error_handler(kept_); }
  HandlerInForce(const HandlerInForce&) = delete;
  HandlerInForce& operator=(const HandlerInForce&) = delete;

 private:
  ErrorHandler kept_;
};

// Runs a phase body under the phase handler. Any runtime error raised inside
// it ends the body and is returned as its error object; nullptr when the
// body ran to its end.
template <class Body>
std::shared_ptr<ErrorObject> guarded(Body&& body) {
  const HandlerInForce phase(phase_handler);
  try {
    body();
    return nullptr;
  } catch (const RuntimeError& e) {
    return e.error();
  } catch (const std::exception& e) {
    return error_from_exception(e);
  }
}

}  // namespace vx
