// The automation seam: an IDispatch-shaped interface.
//
// The bridge (automation.h) speaks only to this interface. On Windows it is
// a thin wrapper over a real IDispatch*; on POSIX the built-in components
// implement it directly. Invoke flags and DISPIDs keep their Windows
// meaning on both platforms.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hresult.h"
#include "variant.h"

namespace vx {

using DISPID = int32_t;

// What Invoke is asked to do (any of them, combined).
constexpr uint16_t kDispatchMethod = 1;
constexpr uint16_t kDispatchPropertyGet = 2;
constexpr uint16_t kDispatchPropertyPut = 4;
constexpr uint16_t kDispatchPropertyPutRef = 8;
// The named argument that holds the value of an assignment.
constexpr DISPID kDispidPropertyPut = -3;

// EXCEPINFO: what the server says of an exception it raised.
struct ExcepInfo {
  uint16_t wCode = 0;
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

}  // namespace vx
