// The value rules the program applies to its values: the empty test,
// trimming, the number rule, the length, the exact comparison, joining and
// the number text. A rule given the absent value where it needs a text
// raises its argument error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "value.h"

namespace vx {

// Spacing characters are blank, TAB, LF and CR, and no others.

// True for the absent value and for a text of spacing characters only.
bool EMPTY(const Value& v);
// Trailing blanks go, then leading spacing characters. Absent: argument
// error of trimming.
Value ALLTRIM(const Value& v);
// The number rule: Int32, Int64 or Double. Absent: argument error.
Value VAL(const Value& v);
// Length of a text in UTF-16 code units.
int64_t LEN(const Value& v);
// Exact comparison: same length, same characters. Absent gives false.
bool EXACT(const Value& v, std::string_view s);
// Joining: left then right. An absent side: argument error of joining.
Value JOIN(const Value& left, const Value& right);
// TRANSFORM without a picture, for the integers and texts of the failure
// reports: an integer right-aligned in 10 characters (20 past nine digits);
// a text unchanged; "" for anything else.
std::string TRANSFORM(const Value& v);

}  // namespace vx
