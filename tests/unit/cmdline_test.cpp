// Command-line splitting, runtime switches and the argument list.
#include <gtest/gtest.h>

#include "platform/cmdline.h"
#include "platform/text.h"

using vx::split_command_line;

namespace {
// Converts the UTF-8 literal to UTF-16 for split_command_line and converts each word back, so
// cases can be written as plain strings.
std::vector<std::string> split(const char* line) {
  std::vector<std::string> out;
  for (const auto& w : split_command_line(vx::to_u16(line))) out.push_back(vx::to_utf8(w));
  return out;
}
using W = std::vector<std::string>;
}  // namespace

// Quotes open and close anywhere in a word and are dropped, so a"b c"d is one word "ab cd". A
// backslash before a quote stays literal and the quote still opens a quoted run. A doubled quote
// yields no quote character. Tab, CR and LF split words only outside quotes, while a vertical tab
// or a no-break space never splits one. An unclosed quote runs to the end of the line.
TEST(Split, Cases) {
  struct Case { const char* line; W words; } cases[] = {
      {"prog", {"prog"}},
      {"", {}},
      {"prog  a   b", {"prog", "a", "b"}},
      {"prog \"\" b", {"prog", "", "b"}},
      {"prog a\"b c\"d x", {"prog", "ab cd", "x"}},
      {"prog a\\\"b c", {"prog", "a\\b c"}},
      {"prog a \"", {"prog", "a", ""}},
      {"prog \"a\tb\r\nc\"", {"prog", "a\tb\r\nc"}},
      {"prog\ta\rb\nc", {"prog", "a", "b", "c"}},
      {"prog \"a\"\"b\"", {"prog", "ab"}},
      {"prog a\vb a\xC2\xA0" "b", {"prog", "a\vb", "a\xC2\xA0" "b"}},
      {"prog \"unclosed rest  of line", {"prog", "unclosed rest  of line"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.line), c.words) << c.line;
}

// A switch is a word that starts with "//" or with "--hb:" in any letter case. The colon is
// required, so "--hb" and "--hbx" are ordinary words.
TEST(Switches, RemovedWhereverTheyStand) {
  struct Case { const char* word; bool isSwitch; } cases[] = {
      {"//", true},     {"//x", true},     {"--hb:", true},  {"--HB:gt", true},
      {"--hB:x", true}, {"/x", false},     {"", false},      {"--hb", false},
      {"-hb:x", false}, {"--x", false},    {"--hbx", false}, {"- -hb:", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vx::is_runtime_switch(vx::to_u16(c.word)), c.isSwitch) << c.word;

  // Switches are removed before numbering, so "b" becomes argument 2. An empty word stays as empty
  // text, unlike the absent value past the last word.
  auto args = vx::make_args({u"a", u"//x", u"b", u"--Hb:y", u""});
  EXPECT_EQ(args[1].str(), "a");
  EXPECT_EQ(args[2].str(), "b");
  EXPECT_TRUE(args[3].is_text());
  EXPECT_EQ(args[3].str(), "");
  EXPECT_TRUE(args[4].absent());
}

// Arguments are numbered from 1, and any index past the given words reads as absent.
TEST(Args, AbsentPastTheGivenOnesAndExtraIgnored) {
  EXPECT_TRUE(vx::make_args({})[1].absent());
  std::vector<std::u16string> words;
  for (int i = 1; i <= 23; ++i) words.push_back(vx::to_u16(std::to_string(i)));
  auto args = vx::make_args(words);
  EXPECT_EQ(args[21].str(), "21");
  EXPECT_EQ(args[1].str(), "1");
}

TEST(Args, KeepEveryCharacter) {
  // Characters outside the old code page arrive unchanged.
  auto args = vx::make_args({u"FACTURACI\u00D3N \u20AC \u00C1", u"\U0001F600"});
  EXPECT_EQ(args[1].str(), "FACTURACIÓN € Á");
  // A character beyond U+FFFF arrives as its four UTF-8 bytes.
  EXPECT_EQ(args[2].str(), "\xF0\x9F\x98\x80");
}

// ASCII passes unchanged, and characters with no byte in the table become "?". € gives one "?",
// while the emoji beyond U+FFFF gives two.
TEST(Cp437, StoredBytes) {
  EXPECT_EQ(vx::to_cp437("abc_1"), "abc_1");
  EXPECT_EQ(vx::to_cp437("ñ"), "\xA4");
  EXPECT_EQ(vx::to_cp437("Á"), "\xC1");
  EXPECT_EQ(vx::to_cp437("€"), "?");
  EXPECT_EQ(vx::to_cp437("\xC2\xA0"), "\xFF");
  EXPECT_EQ(vx::to_cp437("\xF0\x9F\x98\x80"), "??");
}
