// The value of an automation call (a VARIANT): the kinds the program sends
// or receives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vx {

class Dispatch;

enum class VarType : uint16_t {
  Empty = 0,     // VT_EMPTY
  Null = 1,      // VT_NULL
  I4 = 3,        // VT_I4
  R8 = 5,        // VT_R8
  Bstr = 8,      // VT_BSTR
  Dispatch = 9,  // VT_DISPATCH
  Bool = 11,     // VT_BOOL
  I8 = 20,       // VT_I8
};

struct Variant {
  VarType vt = VarType::Empty;
  bool boolVal = false;        // VT_BOOL (true is -1 on the wire)
  int32_t lVal = 0;            // VT_I4
  int64_t llVal = 0;           // VT_I8
  double dblVal = 0;           // VT_R8
  std::u16string bstrVal;      // VT_BSTR, UTF-16
  std::shared_ptr<Dispatch> pdispVal;  // VT_DISPATCH (may be null)

  static Variant empty() { return {}; }
  static Variant null() { Variant v; v.vt = VarType::Null; return v; }
  static Variant i4(int32_t x) { Variant v; v.vt = VarType::I4; v.lVal = x; return v; }
  static Variant i8(int64_t x) { Variant v; v.vt = VarType::I8; v.llVal = x; return v; }
  static Variant r8(double x) { Variant v; v.vt = VarType::R8; v.dblVal = x; return v; }
  static Variant boolean(bool x) { Variant v; v.vt = VarType::Bool; v.boolVal = x; return v; }
  static Variant bstr(std::u16string s) { Variant v; v.vt = VarType::Bstr; v.bstrVal = std::move(s); return v; }
  static Variant dispatch(std::shared_ptr<Dispatch> d) {
    Variant v; v.vt = VarType::Dispatch; v.pdispVal = std::move(d); return v;
  }
};

}  // namespace vx
