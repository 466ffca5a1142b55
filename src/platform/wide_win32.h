// Windows: UTF-8 and UTF-16 texts as the wide-character API takes them.
// wchar_t is 16 bits wide on Windows, so the conversion is a copy.
#pragma once

#include <string>
#include <string_view>

#include "text.h"

namespace vx {

inline std::wstring wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
inline std::wstring wide(std::string_view utf8) { return wide(std::u16string_view(to_u16(utf8))); }
inline std::u16string from_wide(std::wstring_view w) { return std::u16string(w.begin(), w.end()); }

}  // namespace vx
