// The text conversions at the program's edges: UTF-8 and UTF-16 both ways,
// the length in UTF-16 code units, and the CP-437 bytes. Bad input never
// fails: what cannot be read becomes U+FFFD, and nothing around it is lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace {

constexpr char16_t R = 0xFFFD;  // the replacement character
const std::string kR8 = "\xEF\xBF\xBD";

struct FromUtf8 {
  std::string utf8;
  std::u16string utf16;
};

// Well-formed texts, at each boundary of the encoding.
const std::vector<FromUtf8> kValid = {
    {"", u""},
    {"abc", u"abc"},
    {"\x7F", u"\x7F"},
    {"\xC2\x80", u"\x0080"},
    {"\xDF\xBF", u"\x07FF"},
    {"\xE0\xA0\x80", u"\x0800"},
    {"\xED\x9F\xBF", u"\xD7FF"},  // just below the surrogates
    {"\xEE\x80\x80", u"\xE000"},  // just above them
    {"\xEF\xBF\xBF", u"\xFFFF"},
    {"\xF0\x90\x80\x80", u"\xD800\xDC00"},  // U+10000: a surrogate pair
    {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},  // U+10FFFF, the last one
    {"A\xC3\xB1o \xE2\x82\xAC", u"A\x00F1o \x20AC"},
};

// Bytes that are no UTF-8: each piece that cannot be read is one U+FFFD,
// and the characters around it stay.
const std::vector<FromUtf8> kInvalid = {
    {"a\x80" "b", {u'a', R, u'b'}},                  // a continuation byte alone
    {"a\xC3", {u'a', R}},                            // cut at the end
    {"\xC3" "A", {R, u'A'}},                         // the A is not swallowed
    {"\xE2\x82" "A", {R, R, u'A'}},                  // three bytes cut after two
    {"\xF0\x9F\x98", {R, R, R}},                     // four cut after three
    {"\xC0\xAF", {R}},                               // "/" written long
    {"\xE0\x80\xAF", {R}},                           // the same in three bytes
    {"\xF0\x80\x80\xAF", {R}},                       // ... and in four
    {"\xED\xA0\x80", {R}},                           // a surrogate written as UTF-8
    {"\xED\xBF\xBF" "z", {R, u'z'}},                 // another
    {"\xF4\x90\x80\x80", {R}},                       // past U+10FFFF
    {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}},       // five-byte forms do not exist
    {"x\xFE\xFFy", {u'x', R, R, u'y'}},
    {"\xC3\xA9\xA9\xC3\xA9", {u'\x00E9', R, u'\x00E9'}},  // one byte too many between
};

TEST(Utf8ToUtf16, WellFormedTextsConvertExactlyAndBack) {
  for (const auto& c : kValid) {
    EXPECT_EQ(vx::to_u16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(vx::to_utf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Utf8ToUtf16, WhatCannotBeReadBecomesOneReplacementPerPiece) {
  for (const auto& c : kInvalid) EXPECT_EQ(vx::to_u16(c.utf8), c.utf16) << c.utf8;
}

TEST(Utf16ToUtf8, ALoneSurrogateBecomesTheReplacementAndTheRestStays) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {u"a\xD800", "a" + kR8},                                   // high, at the end
      {u"\xD800" u"A", kR8 + "A"},                               // high, then no low
      {u"\xDC00" u"b", kR8 + "b"},                               // low, with no high
      {u"\xDC00\xD800", kR8 + kR8},                              // a pair the wrong way round
      {u"\xD800\xD800\xDC00", kR8 + "\xF0\x90\x80\x80"},         // the second high is paired
      {u"\xDBFF\xDFFF\xDFFF", "\xF4\x8F\xBF\xBF" + kR8},         // the second low is not
  };
  for (const auto& c : cases) EXPECT_EQ(vx::to_utf8(c.utf16), c.utf8) << c.utf8;
}

// MAIN counts a text's length in UTF-16 code units and the marker file
// holds one CP-437 byte per code unit: the three must agree, whatever the
// bytes were. And once converted, a text converts again without change.
TEST(TextConversions, LengthUnitsAndCp437BytesAgreeAndASecondPassLosesNothing) {
  std::vector<std::string> texts;
  for (const auto& c : kValid) texts.push_back(c.utf8);
  for (const auto& c : kInvalid) texts.push_back(c.utf8);
  for (const auto& t : texts) {
    const std::u16string units = vx::to_u16(t);
    EXPECT_EQ(vx::u16_length(t), static_cast<int64_t>(units.size())) << t;
    EXPECT_EQ(vx::to_cp437(t).size(), units.size()) << t;
    EXPECT_EQ(vx::to_u16(vx::to_utf8(units)), units) << t;
  }
}

TEST(Cp437, ThePublishedTableComesBeforeTheSameValueRule) {
  struct Case {
    std::string utf8;
    std::string cp437;
  };
  const std::vector<Case> cases = {
      {"\x01\x1F\x7F", "\x01\x1F\x7F"},          // control characters keep their values
      {"\xC3\x87", "\x80"},                      // C cedilla, the first of the upper half
      {"\xE2\x82\xA7", "\x9E"},                  // the peseta sign
      {"\xC3\xA1", "\xA0"},                      // a acute: 0xA0, not its own value 0xE1
      {"\xC3\x9F", "\xE1"},                      // sharp s
      {"\xE2\x96\xA0", "\xFE"},                  // black square
      {"\xC2\xA0", "\xFF"},                      // no-break space
      {"\xC3\x81\xC3\xBE", "\xC1\xFE"},          // not in the page, below U+0100: same value
      {"\xE2\x80\x94\xEF\xBF\xBD", "??"},        // not in the page, above: "?"
      {"a\x80" "b\xED\xA0\x80", "a?b?"},         // what could not be read: "?"
  };
  for (const auto& c : cases) EXPECT_EQ(vx::to_cp437(c.utf8), c.cp437) << c.utf8;
}

}  // namespace
