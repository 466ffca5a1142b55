// Text layout of the POSIX windows: the mnemonic prefixes, word wrap and
// the part of a line that shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui_layout.h"

namespace vx::layout {
namespace {

TEST(Mnemonics, SingleAmpersandUnderlinesTheNextCharacterAndDoubleShowsOne) {
  struct Case {
    std::string in;
    std::string text;
    std::vector<std::size_t> underlined;
  };
  const std::vector<Case> cases = {
      {"&Quit", "Quit", {0}},
      {"a&&b", "a&b", {}},
      {"to@x.org", "to@x.org", {}},          // "@" is no prefix
      {"a&b&c", "abc", {1, 2}},
      {"&&&a", "&a", {1}},                   // a pair, then a prefix
      {"end&", "end", {}},                   // nothing left to underline
      {"x&\xC3\xA9y", "x\xC3\xA9y", {1}},    // the whole multi-byte character
      {"a&\r\nb", "a\r\nb", {1}},
  };
  for (const auto& c : cases) {
    Mnemonic m = strip_mnemonics(c.in);
    EXPECT_EQ(m.text, c.text) << c.in;
    EXPECT_EQ(m.underlined, c.underlined) << c.in;
  }
}

// Every byte 10 pixels wide.
int ten_per_byte(std::string_view s) { return static_cast<int>(s.size()) * 10; }

std::vector<std::string> wrapped(const std::string& text, int width) {
  std::vector<std::string> out;
  for (const Line& l : wrap(text, width, ten_per_byte))
    out.push_back(text.substr(l.begin, l.end - l.begin));
  return out;
}

TEST(Wrap, BreaksAtCrLfAndBetweenWordsOnly) {
  using V = std::vector<std::string>;
  EXPECT_EQ(wrapped("No se ha;\r\nMessage 1 : x", 1000), (V{"No se ha;", "Message 1 : x"}));
  EXPECT_EQ(wrapped("aaa bbb ccc", 70), (V{"aaa bbb", "ccc"}));
  EXPECT_EQ(wrapped("aaa bbb ccc", 69), (V{"aaa", "bbb", "ccc"}));
  // Blanks at a break vanish; blanks that lead a paragraph stay.
  EXPECT_EQ(wrapped("  aa   bb", 40), (V{"  aa", "bb"}));
  // A word wider than the line keeps a line of its own, uncut.
  EXPECT_EQ(wrapped("a verylongword b", 50), (V{"a", "verylongword", "b"}));
  // Empty paragraphs keep their lines.
  EXPECT_EQ(wrapped("a\r\n\r\nb", 100), (V{"a", "", "b"}));
  EXPECT_EQ(wrapped("", 100), (V{""}));
  // A lone LF or CR is no line break.
  EXPECT_EQ(wrapped("a\nb\rc", 100), (V{"a\nb\rc"}));
}

TEST(Wrap, BreaksAWordWiderThanTheLineBetweenCharactersWhenAsked) {
  using V = std::vector<std::string>;
  auto broken = [](const std::string& text, int width) {
    V out;
    for (const Line& l : wrap(text, width, ten_per_byte, true))
      out.push_back(text.substr(l.begin, l.end - l.begin));
    return out;
  };
  EXPECT_EQ(broken("abcdefgh ij", 30), (V{"abc", "def", "gh", "ij"}));
  EXPECT_EQ(broken("a;b;c;d", 100), (V{"a;b;c;d"}));  // fits: unbroken
  // Never inside a UTF-8 character, and at least one character a line.
  EXPECT_EQ(broken("\xC3\xA9\xC3\xA9\xC3\xA9", 25), (V{"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"}));
  EXPECT_EQ(broken("abc", 5), (V{"a", "b", "c"}));
}

TEST(Wrap, LineRangesPointIntoTheText) {
  EXPECT_EQ(wrap("ab cd\r\nef", 20, ten_per_byte),
            (std::vector<Line>{{0, 2}, {3, 5}, {7, 9}}));
}

TEST(VisibleSpan, KeepsTheCharactersThatReachIntoTheClipWholeAndWhereTheyStart) {
  // "abcdefghij", 10 pixels a byte; the clip is [0, 50).
  const std::string text = "abcdefghij";
  const Line all{0, text.size()};
  struct Case {
    int left;
    Span span;
  };
  const std::vector<Case> cases = {
      {0, {0, 5, 0}},      // the right half is cut
      {10, {0, 4, 10}},
      {5, {0, 5, 5}},      // "e" reaches 50: kept whole
      {-25, {2, 8, -5}},   // centred in a narrower window: cut at both ends
      {-30, {3, 8, 0}},    // "c" ends exactly at the clip's left edge: left out
      {-100, {0, 0, -100}},  // all of it left of the clip: nothing
      {50, {0, 0, 50}},    // all of it right of the clip: nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(visible_span(text, all, c.left, 0, 50, ten_per_byte), c.span) << c.left;
  // A line inside a longer text, and never half a UTF-8 character.
  EXPECT_EQ(visible_span("xx\xC3\xA9\xC3\xA9yy", {2, 6}, -25, 0, 50, ten_per_byte),
            (Span{4, 6, -5}));
}

}  // namespace
}  // namespace vx::layout
