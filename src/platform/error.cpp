#include "error.h"

namespace vx {

void raise(std::shared_ptr<ErrorObject> e) { throw RuntimeError(std::move(e)); }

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
