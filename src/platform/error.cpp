#include "error.h"

namespace vx {
namespace {
ErrorHandler g_handler = phase_handler;
}  // namespace

void phase_handler(const std::shared_ptr<ErrorObject>& e) { throw RuntimeError(e); }

ErrorHandler set_error_handler(ErrorHandler h) {
  ErrorHandler old = g_handler;
  g_handler = h ? h : phase_handler;
  return old;
}

void raise(std::shared_ptr<ErrorObject> e) {
  g_handler(e);
  phase_handler(e);  // a handler that returned: the raiser still does not go on
}

void raise_argument_error(int32_t subCode, const char* operation, std::vector<Value> args) {
  auto e = std::make_shared<ErrorObject>();
  e->subSystem = "BASE";
  e->genCode = 1;
  e->subCode = subCode;
  e->description = "Argument error";
  e->operation = operation;
  e->args = std::move(args);
  e->canSubstitute = true;
  raise(std::move(e));
}

std::shared_ptr<ErrorObject> error_from_exception(const std::exception& ex) {
  auto e = std::make_shared<ErrorObject>();
  e->subSystem = "BASE";
  e->genCode = 44;  // internal error
  e->description = ex.what();
  return e;
}

}  // namespace vx
