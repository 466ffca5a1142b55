/*
 * Builds error objects and passes each one to the handler in force, which starts as the phase
 * handler and is never null. describe formats any Value as a kind letter followed by its value,
 * for the error log.
 */
#include "error.h"

#include <cstdio>

namespace vx {

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Absent: return "U NIL";
    case Value::Kind::Text: return "C \"" + v.str() + "\"";
    case Value::Kind::Int32:
    case Value::Kind::Int64: return "N " + std::to_string(v.integer());
    case Value::Kind::Double: {
      char buf[64];
      // Seventeen significant digits are enough to read the same double back.
      std::snprintf(buf, sizeof buf, "N %.17g", v.dbl());
      return buf;
    }
    case Value::Kind::Logical: return v.boolean() ? "L .T." : "L .F.";
    case Value::Kind::Object:
      // Falls back to a generic name when there is no object or its ProgID is empty.
      return "O " + (v.obj() && !v.obj()->progId.empty() ? v.obj()->progId
                                                          : std::string("automation object"));
    case Value::Kind::Error: {
      const ErrorObject* e = v.err().get();
      // A null error object prints as "O Error " with nothing after it.
      return "O Error " + (e ? e->subSystem + "/" + std::to_string(e->subCode) + " " +
                                   e->description
                             : std::string());
    }
  }
  return "?";
}

namespace {
ErrorHandler g_handler = phase_handler;
}  // namespace

void phase_handler(const std::shared_ptr<ErrorObject>& e) { throw RuntimeError(e); }

ErrorHandler set_error_handler(ErrorHandler h) {
  ErrorHandler old = g_handler;
  // A nullptr request puts the phase handler back, so raise always has a handler to call.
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
  // Argument errors allow a substitute value only; retry and default keep their false defaults.
  e->canSubstitute = true;
  raise(std::move(e));
}

// Wraps an ordinary C++ exception as a BASE error whose description is the exception's text;
// guarded uses it for anything other than RuntimeError.
std::shared_ptr<ErrorObject> error_from_exception(const std::exception& ex) {
  auto e = std::make_shared<ErrorObject>();
  e->subSystem = "BASE";
  e->genCode = 44;  // internal error
  e->description = ex.what();
  return e;
}

}  // namespace vx
