// Text is UTF-8 inside the program. These are the conversions at the edges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

// UTF-8 <-> UTF-16. Invalid input never fails: a bad sequence or a lone
// surrogate becomes U+FFFD.
std::u16string to_u16(std::string_view utf8);
std::string to_utf8(std::u16string_view utf16);

// Length in UTF-16 code units of a UTF-8 text.
int64_t u16_length(std::string_view utf8);

// The IBM PC code page 437 bytes of a text, one byte per UTF-16 code unit:
// a character that the page holds becomes its byte, any other code unit
// below U+0100 the byte of the same value, every other code unit '?'.
std::string to_cp437(std::string_view utf8);

// ASCII upper case; other characters unchanged.
std::string ascii_upper(std::string_view s);
std::u16string ascii_upper(std::u16string_view s);

}  // namespace vx
