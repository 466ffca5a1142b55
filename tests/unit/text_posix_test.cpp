// Argument bytes in the caller's character set: which set a locale names,
// which set the bytes are read in, and the reading itself. What a set cannot
// read becomes U+FFFD; nothing else is lost and nothing fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_posix.h"

namespace {

constexpr char16_t R = 0xFFFD;

TEST(CtypeLocaleName, LcAllThenLcCtypeThenLangAndEmptyCountsAsUnset) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    std::string name;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, "C"},
      {"", "", "", "C"},
      {"a_A.ISO-8859-1", "b_B.UTF-8", "c_C.UTF-8", "a_A.ISO-8859-1"},
      {"", "b_B.ISO-8859-1", "c_C.UTF-8", "b_B.ISO-8859-1"},
      {nullptr, "", "c_C.ISO-8859-1", "c_C.ISO-8859-1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vx::ctype_locale_name(c.lcAll, c.lcCtype, c.lang), c.name) << c.name;
}

TEST(LocaleCharset, FromTheInstalledLocaleOrElseFromItsName) {
  struct Case {
    std::string locale;
    std::string charset;
  };
  const std::vector<Case> cases = {
      {"C", "ANSI_X3.4-1968"},
      {"POSIX", "ANSI_X3.4-1968"},
      {"C.UTF-8", "UTF-8"},
      // No such locale here: its name still says the set.
      {"xx_YY.ISO-8859-7", "ISO-8859-7"},
      {"xx_YY.iso88597@euro", "iso88597"},
      {"xx_YY", ""},
      {"xx_YY@euro", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vx::locale_charset(c.locale), c.charset) << c.locale;
}

TEST(ArgumentCharset, PlainAsciiAndUnknownSetsAreReadAsUtf8) {
  struct Case {
    std::string locale;
    std::string read;
  };
  const std::vector<Case> cases = {
      {"ANSI_X3.4-1968", "UTF-8"}, {"ascii", "UTF-8"},           {"US-ASCII", "UTF-8"},
      {"", "UTF-8"},               {"UTF-8", "UTF-8"},           {"ISO-8859-1", "ISO-8859-1"},
      {"EUC-JP", "EUC-JP"},
  };
  for (const auto& c : cases) EXPECT_EQ(vx::argument_charset(c.locale), c.read) << c.locale;
}

TEST(CharsetDecoder, ReadsEachSetAndReplacesOnlyWhatItCannotRead) {
  struct Case {
    std::string charset;
    std::string bytes;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {"ISO-8859-1", "Se\xF1or", u"Se\u00F1or"},
      {"ISO-8859-1", "Se\xC3\xB1or", u"Se\u00C3\u00B1or"},  // the set is not second-guessed
      {"ISO-8859-15", "\xA4", u"\u20AC"},
      {"CP1252", "a\x80\x81" "b", {u'a', 0x20AC, R, u'b'}},  // 0x81 is no character there
      {"ISO-8859-7", "\xC1\xAE\xC2", {0x0391, R, 0x0392}},
      {"EUC-JP", "\xA4\xB3\xA4\xF3", u"\u3053\u3093"},
      {"EUC-JP", "\xA4" "A", {R, u'A'}},         // a lead byte with no second byte
      {"EUC-JP", "a\xA4\xB3\xA4", {u'a', 0x3053, R}},  // cut at the end
      {"UTF-8", "Se\xC3\xB1or", u"Se\u00F1or"},
      {"UTF-8", "Se\xF1or", {u'S', u'e', R, u'o', u'r'}},
      {"utf8", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"NO-SUCH-SET", "Se\xC3\xB1or", u"Se\u00F1or"},  // unknown: UTF-8
      {"NO-SUCH-SET", "Se\xF1or", {u'S', u'e', R, u'o', u'r'}},
  };
  for (const auto& c : cases) {
    vx::CharsetDecoder decode(c.charset);
    EXPECT_EQ(decode(c.bytes), c.text) << c.charset << ": " << c.bytes;
  }
}

TEST(CharsetDecoder, EachTextStartsInTheInitialShiftState) {
  vx::CharsetDecoder decode("ISO-2022-JP");
  // "ko" in the JIS set, with no escape back to ASCII at the end.
  EXPECT_EQ(decode("\x1B$B$3"), u"\u3053");
  EXPECT_EQ(decode("$3"), u"$3");
}

TEST(CharsetEncoder, WritesEachSetAndMarksOnlyWhatItCannotHold) {
  struct Case {
    std::string charset;
    std::string utf8;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"ISO-8859-1", "Se\xC3\xB1or", "Se\xF1or"},
      {"ISO-8859-1", "a\xE2\x82\xAC" "b", "a?b"},  // no euro sign in Latin-1: one '?'
      {"ISO-8859-15", "\xE2\x82\xAC", "\xA4"},
      {"ISO-8859-1", "\xF0\x9F\x98\x80!", "?!"},  // four bytes, one character, one '?'
      {"EUC-JP", "\xE3\x81\x93\xE3\x82\x93", "\xA4\xB3\xA4\xF3"},
      {"UTF-8", "Se\xC3\xB1or", "Se\xC3\xB1or"},
      {"NO-SUCH-SET", "Se\xC3\xB1or", "Se\xC3\xB1or"},  // unknown: UTF-8
  };
  for (const auto& c : cases) {
    vx::CharsetEncoder encode(c.charset);
    EXPECT_EQ(encode(c.utf8), c.bytes) << c.charset << ": " << c.utf8;
  }
}

TEST(CharsetEncoder, EachTextEndsInTheInitialShiftState) {
  vx::CharsetEncoder encode("ISO-2022-JP");
  // "ko", then back to ASCII, so that the next name starts as ASCII.
  EXPECT_EQ(encode("\xE3\x81\x93"), "\x1B$B$3\x1B(B");
}

}  // namespace
