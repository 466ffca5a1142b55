// The program's one base64: the alphabet and padding of RFC 4648, the lines
// of a MIME body, the same however the bytes are given, and the reading of
// a run of base64 characters back into bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/base64.h"

namespace m = vx;

namespace {

TEST(Base64, GivesTheTestVectorsOfRfc4648) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\0\0", 3), "AAAA"},
      {"\xFB\xFF\xBF", "+/+/"},  // the last two letters of the alphabet
      {std::string("\0me@example.com\0pw-9", 20), "AG1lQGV4YW1wbGUuY29tAHB3LTk="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(m::base64(bytes), text) << text;
}

// A run of base64 characters reads back as the bytes it stands for, from
// wherever it starts: what an encoding of the login looks like at any
// offset into a longer run.
TEST(Base64, ARunReadsBackAsItsBytes) {
  const struct {
    const char* run;
    std::string bytes;
  } cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg", "foob"},  // no padding: the whole bytes of a last partial group
      {"Zm9vY", "foo"},    // a character that holds no whole byte is dropped
      {"+/+/", "\xFB\xFF\xBF"},
      {"AG1lQGV4YW1wbGUuY29tAHB3LTk", std::string("\0me@example.com\0pw-9", 20)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(m::base64_decoded(c.run), c.bytes) << c.run;
  EXPECT_EQ(m::base64_value('A'), 0);
  EXPECT_EQ(m::base64_value('/'), 63);
  for (char c : std::string("=-_. \r\n\0", 9)) EXPECT_EQ(m::base64_value(c), -1) << int(c);
}

// Lines of 76 characters joined by CR LF, the last without a line end;
// given in pieces of whole lines or at once, the same characters.
TEST(Base64Lines, AreLinesOf76CharactersJoinedByCrLfWhateverThePieces) {
  std::mt19937 random(1);
  for (size_t n : {0, 1, 2, 3, 56, 57, 58, 113, 114, 115, 57 * 5 + 1}) {
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    for (size_t piece : {m::Base64Lines::kLineBytes, 2 * m::Base64Lines::kLineBytes, n + 1}) {
      m::Base64Lines lines;
      std::string text;
      for (size_t at = 0; at < n; at += piece) {
        const size_t k = std::min(piece, n - at);
        std::string out(m::Base64Lines::room(k), '\0');
        out.resize(static_cast<size_t>(lines.add(bytes.data() + at, k, out.data()) - out.data()));
        text += out;
      }
      EXPECT_EQ(text.size(), m::Base64Lines::length(n)) << n << " in pieces of " << piece;
      std::string joined;
      for (size_t at = 0; at <= text.size(); at += 78) {
        const std::string line = text.substr(at, 76);
        EXPECT_TRUE(line.size() == 76 || at + line.size() == text.size()) << n << " at " << at;
        if (at + 76 < text.size()) {
          EXPECT_EQ(text.substr(at + 76, 2), "\r\n") << n << " at " << at;
        }
        joined += line;
      }
      EXPECT_EQ(joined, m::base64(std::string(bytes.begin(), bytes.end())))
          << n << " in pieces of " << piece;
    }
  }
}

}  // namespace
