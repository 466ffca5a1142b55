/*
 * Bridges script values to automation objects. CREATEOBJECT asks the object factory for an object
 * by ProgID, wraps it, and counts creations per ProgID. send looks a member up by name and invokes
 * it, converting arguments with to_variant and results with from_variant. Once an object is
 * reached, each lookup, invoke or creation stores its HRESULT, or 0 on success, in a per-thread
 * last error, and each failure raises an ErrorObject built by make_error.
 */
#include "automation.h"

#include <cstdio>

#include "object_factory.h"
#include "text.h"

namespace vx {
namespace {

// thread_local, so last_ole_error reports only the calling thread's latest step.
thread_local HRESULT g_lastError = 0;
// One entry per distinct ProgID, kept in order of first creation.
std::vector<CreatedClass> g_created;

// Linear search: creating "A", "B", "A" leaves {A,2}, {B,1}.
void record_creation(const std::string& progId) {
  for (auto& c : g_created)
    if (c.progId == progId) {
      ++c.objects;
      return;
    }
  g_created.push_back({progId, 1});
}

std::shared_ptr<ErrorObject> make_error(const char* subSystem, int32_t gen, int32_t sub,
                                        int32_t os, std::string description,
                                        std::string_view operation, std::vector<Value> args) {
  auto e = std::make_shared<ErrorObject>();
  e->subSystem = subSystem;
  e->genCode = gen;
  e->subCode = sub;
  e->osCode = os;
  e->description = std::move(description);
  e->operation = std::string(operation);
  e->args = std::move(args);
  return e;
}

// Description of a failed Invoke: the server's exception text with its code,
// or the generic text when the server raised no exception.
std::string invoke_failure_text(HRESULT h, ExcepInfo& ex) {
  // Only DISP_E_EXCEPTION_ carries server exception details; every other failure gets the generic
  // text.
  if (h != DISP_E_EXCEPTION_) return "Argument error";
  // The server may postpone filling the exception, so this must run before description and codes
  // are read.
  if (ex.deferredFillIn) ex.deferredFillIn(ex);
  std::string text = to_utf8(ex.description);
  char code[32];
  // A nonzero wCode wins; otherwise scode is printed in hex, e.g. scode -2147467259 gives "
  // (0x80004005)".
  if (ex.wCode != 0)
    std::snprintf(code, sizeof code, " (%d)", static_cast<int>(ex.wCode));
  else
    std::snprintf(code, sizeof code, " (0x%08lX)",
                  static_cast<unsigned long>(static_cast<uint32_t>(ex.scode)));
  return text + code;
}

// Invoke takes arguments last first, so (a, b, c) becomes (c, b, a).
std::vector<Variant> arguments_last_first(const std::vector<Value>& args) {
  std::vector<Variant> out;
  out.reserve(args.size());
  for (auto it = args.rbegin(); it != args.rend(); ++it) out.push_back(to_variant(*it));
  return out;
}

}  // namespace

HRESULT last_ole_error() { return g_lastError; }

const std::vector<CreatedClass>& created_classes() { return g_created; }

Variant to_variant(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text: return Variant::bstr(to_u16(v.str()));
    case Value::Kind::Int32: return Variant::i4(static_cast<int32_t>(v.integer()));
    case Value::Kind::Int64:
      // Int64 values that fit 32 bits become I4: 5 gives i4, 2147483648 gives i8.
      if (v.integer() >= INT32_MIN && v.integer() <= INT32_MAX)
        return Variant::i4(static_cast<int32_t>(v.integer()));
      return Variant::i8(v.integer());
    case Value::Kind::Double: return Variant::r8(v.dbl());
    case Value::Kind::Logical: return Variant::boolean(v.boolean());
    case Value::Kind::Object: return Variant::dispatch(v.obj() ? v.obj()->disp : nullptr);
    case Value::Kind::Absent:
    // Absent and Error both map to Empty.
    case Value::Kind::Error: break;
  }
  return Variant::empty();
}

Value from_variant(const Variant& v) {
  switch (v.vt) {
    case VarType::Dispatch:
      // A null dispatch becomes the absent Value, never an object without disp.
      if (!v.pdispVal) return Value();
      // Objects returned by a call get an empty ProgID and are not counted in created_classes.
      return Value::object(std::make_shared<AutoObject>(AutoObject{v.pdispVal, ""}));
    case VarType::Bstr: return Value::text(to_utf8(v.bstrVal));
    case VarType::I4: return Value::int32(v.lVal);
    case VarType::I8: return Value::int64(v.llVal);
    case VarType::R8: return Value::number(v.dblVal);
    case VarType::Bool: return Value::logical(v.boolVal);
    case VarType::Empty:
    case VarType::Null: break;
  }
  return Value();
}

Value CREATEOBJECT(const Value& progId) {
  std::string id = progId.is_text() ? progId.str() : std::string();
  std::shared_ptr<Dispatch> disp;
  HRESULT h = object_factory().Create(to_u16(id), &disp);
  // A success without an object is treated as failure, so no wrapper holds a null disp.
  if (!failed(h) && !disp) h = E_FAIL_;
  g_lastError = failed(h) ? h : 0;
  if (failed(h))
    raise(make_error("TOleAuto", 1001, -1, 0, ole_error_text(h), "CREATEOBJECT", {progId}));
  record_creation(id);
  return Value::object(std::make_shared<AutoObject>(AutoObject{std::move(disp), id}));
}

Value send(const Value& target, std::string_view name, std::vector<Value> args) {
  if (target.kind() != Value::Kind::Object || !target.obj() || !target.obj()->disp) {
    // A message to something that is no automation object.
    raise(make_error("BASE", 13, 1004, 0, "No exported method", name, std::move(args)));
  }
  Dispatch& d = *target.obj()->disp;
  std::u16string full = to_u16(name);
  // Names are cut to 63 UTF-16 units before lookup.
  if (full.size() > 63) full.resize(63);
  // "_Caption" with one argument assigns property "Caption"; with no arguments the whole name,
  // underscore included, is looked up.
  const bool assignment = !full.empty() && full[0] == u'_' && !args.empty();

  if (assignment) {
    DISPID id = 0;
    HRESULT h = d.GetIDsOfNames(full.substr(1), &id);
    g_lastError = failed(h) ? h : 0;
    if (!failed(h)) {
      std::vector<Variant> vargs = arguments_last_first(args);
      // The value is the named DISPID_PROPERTYPUT argument; after reversal vargs[0] is the last
      // argument, the new value.
      const std::vector<DISPID> named = {kDispidPropertyPut};
      uint16_t flags = vargs[0].vt == VarType::Dispatch ? kDispatchPropertyPutRef
                                                        : kDispatchPropertyPut;
      ExcepInfo ex;
      h = d.Invoke(id, flags, vargs, named, nullptr, &ex);
      // If the object rejects a by-reference put, a plain put is retried with a fresh ExcepInfo.
      if (h == DISP_E_MEMBERNOTFOUND_ && flags == kDispatchPropertyPutRef) {
        ex = ExcepInfo();
        h = d.Invoke(id, kDispatchPropertyPut, vargs, named, nullptr, &ex);
      }
      g_lastError = failed(h) ? h : 0;
      if (failed(h))
        raise(make_error("WINOLE", 1, 1006, h, invoke_failure_text(h, ex), name, std::move(args)));
      // An assignment yields the assigned value.
      return args.back();
    }
  }

  // Also reached when the assignment lookup failed; the name is then retried with its underscore.
  DISPID id = 0;
  HRESULT h = d.GetIDsOfNames(full, &id);
  g_lastError = failed(h) ? h : 0;
  if (failed(h)) {
    if (assignment)
      raise(make_error("WINOLE", 16, 1008, h, "No exported variable", name, std::move(args)));
    raise(make_error("WINOLE", 13, 1009, h, "No exported method", name, std::move(args)));
  }
  std::vector<Variant> vargs = arguments_last_first(args);
  Variant result;
  ExcepInfo ex;
  // Asking for method and property get together lets one call read properties and run methods
  // alike.
  h = d.Invoke(id, kDispatchMethod | kDispatchPropertyGet, vargs, {}, &result, &ex);
  g_lastError = failed(h) ? h : 0;
  if (failed(h))
    raise(make_error("WINOLE", 1, 1007, h, invoke_failure_text(h, ex), name, std::move(args)));
  return from_variant(result);
}

}  // namespace vx
