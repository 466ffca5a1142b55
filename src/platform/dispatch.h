// The automation seam: an IDispatch-shaped interface and its VARIANT.
//
// The bridge (automation.h) speaks only to this interface. On Windows it is
// a thin wrapper over a real IDispatch*; on POSIX the built-in components
// implement it directly. HRESULT values, invoke flags and DISPIDs keep their
// Windows meaning on both platforms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vx {

using HRESULT = int32_t;
using DISPID = int32_t;

// HRESULTs we name in code. The values are the Windows ones.
constexpr HRESULT hr(uint32_t v) { return static_cast<HRESULT>(v); }
constexpr HRESULT S_OK_ = 0;
constexpr HRESULT E_FAIL_ = hr(0x80004005);
constexpr HRESULT E_NOTIMPL_ = hr(0x80004001);
constexpr HRESULT E_INVALIDARG_ = hr(0x80070057);
constexpr HRESULT E_OUTOFMEMORY_ = hr(0x8007000E);
constexpr HRESULT DISP_E_MEMBERNOTFOUND_ = hr(0x80020003);
constexpr HRESULT DISP_E_UNKNOWNNAME_ = hr(0x80020006);
constexpr HRESULT DISP_E_TYPEMISMATCH_ = hr(0x80020005);
constexpr HRESULT DISP_E_BADPARAMCOUNT_ = hr(0x8002000E);
constexpr HRESULT DISP_E_EXCEPTION_ = hr(0x80020009);
constexpr HRESULT CO_E_CLASSSTRING_ = hr(0x800401F3);
constexpr HRESULT REGDB_E_CLASSNOTREG_ = hr(0x80040154);
inline bool failed(HRESULT h) { return h < 0; }

// Invoke flags.
constexpr uint16_t kDispatchMethod = 1;
constexpr uint16_t kDispatchPropertyGet = 2;
constexpr uint16_t kDispatchPropertyPut = 4;
constexpr uint16_t kDispatchPropertyPutRef = 8;
constexpr DISPID kDispidPropertyPut = -3;

class Dispatch;

// The VARIANT kinds the program sends or receives.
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

// EXCEPINFO.
struct ExcepInfo {
  uint16_t wCode = 0;
  std::u16string source;
  std::u16string description;
  int32_t scode = 0;
  // Deferred fill-in, run by the caller before the record is read.
  std::function<HRESULT(ExcepInfo&)> deferredFillIn;
};

// IDispatch as the bridge uses it: names are looked up one at a time,
// arguments lie last first (the last argument at index 0).
class Dispatch {
 public:
  virtual ~Dispatch() = default;
  virtual HRESULT GetIDsOfNames(const std::u16string& name, DISPID* id) = 0;
  virtual HRESULT Invoke(DISPID id, uint16_t flags, std::vector<Variant>& args,
                         const std::vector<DISPID>& namedArgs, Variant* result,
                         ExcepInfo* excep) = 0;
};

// Creates automation objects from a ProgID or a "{CLSID}" text.
// Windows: COM. POSIX: the registry of built-in classes (objects.h).
class ObjectFactory {
 public:
  virtual ~ObjectFactory() = default;
  virtual HRESULT Create(const std::u16string& progId,
                         std::shared_ptr<Dispatch>* out) = 0;
};

// The platform's own factory.
ObjectFactory& platform_object_factory();

// The factory in force for this run (the platform's real one unless a test
// has put another in place). Never null.
ObjectFactory& object_factory();
// Puts a factory in force; returns the one that was. Pass nullptr to go
// back to the platform's own.
ObjectFactory* set_object_factory(ObjectFactory* f);

}  // namespace vx
