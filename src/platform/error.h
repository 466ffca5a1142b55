// Error objects, the runtime error that carries one, and guarded phases.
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
  int severity = 2;
  bool canRetry = false;
  bool canDefault = false;
  bool canSubstitute = false;
  std::string fileName;
  int tries = 0;
};

// A runtime error: carries its error object by reference, so that whoever
// catches it reads exactly what the raiser set.
class RuntimeError : public std::exception {
 public:
  explicit RuntimeError(std::shared_ptr<ErrorObject> e) : err_(std::move(e)) {}
  const std::shared_ptr<ErrorObject>& error() const { return err_; }
  const char* what() const noexcept override { return err_->description.c_str(); }

 private:
  std::shared_ptr<ErrorObject> err_;
};

[[noreturn]] void raise(std::shared_ptr<ErrorObject> e);

// The argument errors of the value rules (subsystem "BASE").
[[noreturn]] void raise_argument_error(int32_t subCode, const char* operation,
                                       std::vector<Value> args);

// Runs a phase body. Any runtime error raised inside it ends the body and is
// returned as its error object; nullptr when the body ran to its end.
template <class Body>
std::shared_ptr<ErrorObject> guarded(Body&& body);

std::shared_ptr<ErrorObject> error_from_exception(const std::exception& e);

template <class Body>
std::shared_ptr<ErrorObject> guarded(Body&& body) {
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
