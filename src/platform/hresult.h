// HRESULT: the status of an automation call, with the values and names the
// program knows. The values are the Windows ones on every platform.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

using HRESULT = int32_t;

constexpr HRESULT hr(uint32_t v) { return static_cast<HRESULT>(v); }
inline bool failed(HRESULT h) { return h < 0; }

// The HRESULTs we name in code.
constexpr HRESULT S_OK_ = 0;
constexpr HRESULT E_FAIL_ = hr(0x80004005);
constexpr HRESULT E_UNEXPECTED_ = hr(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY_ = hr(0x8007000E);
constexpr HRESULT DISP_E_MEMBERNOTFOUND_ = hr(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH_ = hr(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME_ = hr(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION_ = hr(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT_ = hr(0x8002000E);
constexpr HRESULT CO_E_CLASSSTRING_ = hr(0x800401F3);

// Text of an automation error: "" for 0, the name of one of the 33 values
// the program knows, else "0x%08x".
std::string ole_error_text(HRESULT h);

}  // namespace vx
