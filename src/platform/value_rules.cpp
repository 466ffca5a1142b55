/*
 * Applies the program's text and number rules to Values; ALLTRIM, VAL and JOIN raise their
 * argument error for a non-text, while EMPTY, LEN, EXACT and TRANSFORM give a result for every
 * kind.
 */
#include "value_rules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "error.h"
#include "text.h"

namespace vx {

namespace {
bool spacing(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

bool EMPTY(const Value& v) {
  if (v.absent()) return true;
  if (!v.is_text()) return false;
  for (char c : v.str())
    if (!spacing(c)) return false;
  return true;
}

Value ALLTRIM(const Value& v) {
  if (!v.is_text()) raise_argument_error(2022, "ALLTRIM", {v});
  const std::string& s = v.str();
  // Only blanks are cut at the end, any spacing at the start: "\t ab \n " gives "ab \n".
  size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  size_t begin = 0;
  while (begin < end && spacing(s[begin])) ++begin;
  return Value::text(s.substr(begin, end - begin));
}

Value VAL(const Value& v) {
  if (!v.is_text()) raise_argument_error(1098, "VAL", {v});
  const std::string& s = v.str();
  size_t i = 0;
  while (i < s.size() && spacing(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  std::string intDigits, fracDigits;
  bool point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') (point ? fracDigits : intDigits) += c;
    else if (c == '.' && !point) point = true;
    else break;
  }
  // The choice rests on a '.' anywhere in the text, not only among the digits read: "12 x." gives
  // the double 12.0, "12" the Int32 12.
  bool decimals = s.find('.') != std::string::npos;
  if (!decimals) {
    // Whole number: integer while it fits in 64 bits.
    unsigned long long mag = 0;
    bool overflow = false;
    for (char c : intDigits) {
      unsigned d = static_cast<unsigned>(c - '0');
      // Stops before mag * 10 + d passes INT64_MAX; "9223372036854775808" overflows and is read as
      // a double.
      if (mag > (9223372036854775807ULL - d) / 10) { overflow = true; break; }
      mag = mag * 10 + d;
    }
    if (!overflow) {
      int64_t x = negative ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
      // Values from -2147483648 to 2147483647 give Int32.
      if (x >= INT32_MIN && x <= INT32_MAX) return Value::int32(static_cast<int32_t>(x));
      return Value::int64(x);
    }
  }
  // The trailing "0" keeps the text valid when no fraction digit was read; "-.5" becomes "0.50",
  // then -0.5.
  std::string num = (intDigits.empty() ? "0" : intDigits) + "." + fracDigits + "0";
  double d = std::strtod(num.c_str(), nullptr);
  return Value::number(negative ? -d : d);
}

int64_t LEN(const Value& v) { return v.is_text() ? u16_length(v.str()) : 0; }

bool EXACT(const Value& v, std::string_view s) { return v.is_text() && v.str() == s; }

Value JOIN(const Value& left, const Value& right) {
  if (!left.is_text() || !right.is_text()) raise_argument_error(1081, "+", {left, right});
  return Value::text(left.str() + right.str());
}

std::string TRANSFORM(const Value& v) {
  if (v.is_text()) return v.str();
  if (v.is_integer()) {
    int64_t x = v.integer();
    // Past nine digits the width is 20: 1234567890 gets ten leading spaces.
    int width = (x < -999999999 || x > 999999999) ? 20 : 10;
    std::string digits = std::to_string(x);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), ' ');
    return digits;
  }
  return "";
}

}  // namespace vx
