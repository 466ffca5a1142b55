// Header fields as written on the wire: lines of at most 78 characters
// where a blank allows a fold, encoded words of at most 75 characters that
// hold whole UTF-8 characters, and the text read back as it was given.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "messaging/header_fields.h"
#include "mime_reader.h"
#include "platform/text.h"

namespace m = vx::messaging;

namespace {

// One row of the byte-exact table: a label, a thunk that builds the field body, and the bytes
// expected after the field's colon. A body starts with the blank that follows the colon, an empty
// value gives an empty body, and each fold is a bare LF followed by a blank.
struct Exact {
  const char* what;
  std::function<std::string()> field;
  std::string wire;
};

// Google Test prints a parameter through this overload, so a failing row is named by its label
// rather than by the bytes of its std::function.
void PrintTo(const Exact& e, std::ostream* os) { *os << e.what; }

class HeaderFieldBytes : public ::testing::TestWithParam<Exact> {};

// The field is built only here, inside the test, so an exception from a builder fails that row
// alone.
TEST_P(HeaderFieldBytes, AreExactly) { EXPECT_EQ(GetParam().field(), GetParam().wire); }

m::Mailbox box(std::string name, std::string address) { return {std::move(name), std::move(address)}; }

// n copies of s back to back; repeat("ñ", 30) is 60 bytes.
std::string repeat(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Worked fold: "Subject:" is 8 bytes and " aaaaaaaaa" is 10, so seven of them make a line of
// exactly 78. The blank before b would pass that, so the fold falls at the first of the two blanks
// and the second stays with b.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderFieldBytes,
    ::testing::Values(
        Exact{"plain subject", [] { return m::unstructured_field("Subject", "Hola mundo"); },
              " Hola mundo"},
        Exact{"empty subject", [] { return m::unstructured_field("Subject", ""); }, ""},
        Exact{"plain subject folded at its blanks, a double blank kept",
              [] {
                // "Subject:" and the first line's 70 bytes make exactly 78, the limit; " twelve"
                // would make 85, so the fold comes before it, while the double blank inside the
                // line is kept as given.
                return m::unstructured_field(
                    "Subject",
                    "Invoice for January two thousand and twenty-four  for customer number twelve "
                    "of the company");
              },
              " Invoice for January two thousand and twenty-four  for customer number\n"
              " twelve of the company"},
        Exact{"a fold at a double blank keeps the second with the next word",
              [] { return m::unstructured_field("Subject", repeat("aaaaaaaaa ", 7) + " b"); },
              " aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa aaaaaaaaa\n  b"},
        Exact{"non-ASCII subject", [] { return m::unstructured_field("Subject", "Año"); },
              " =?utf-8?b?QcOxbw==?="},
        Exact{"subject with a leading blank",
              [] { return m::unstructured_field("Subject", " lead"); }, " =?utf-8?b?IGxlYWQ=?="},
        Exact{"subject that looks encoded",
              [] { return m::unstructured_field("Subject", "=?utf-8?q?x?="); },
              " =?utf-8?b?PT91dGYtOD9xP3g/PQ==?="},
        Exact{"thirty two-byte characters: the first word fills the first line",
              [] { return m::unstructured_field("Subject", repeat("ñ", 30)); },
              " =?utf-8?b?w7HDscOxw7HDscOxw7HDscOxw7HDscOxw7HDscOxw7HDscOxw7HDscOx?=\n"
              " =?utf-8?b?w7HDscOxw7HDscOxw7HDscOx?="},
        Exact{"atoms and a bare address",
              [] { return m::mailbox_field("To", {box("Ana Maria", "a@x.example"), box("", "b@x.example")}); },
              " Ana Maria <a@x.example>, b@x.example"},
        Exact{"a name with quotes",
              [] { return m::mailbox_field("From", {box("Ventas \"Sur\"", "v@x.example")}); },
              " \"Ventas \\\"Sur\\\"\" <v@x.example>"},
        Exact{"a name with backslashes",
              [] { return m::mailbox_field("From", {box("C:\\dir\\", "c@x.example")}); },
              " \"C:\\\\dir\\\\\" <c@x.example>"},
        Exact{"a name with a dot", [] { return m::mailbox_field("To", {box("J. Doe", "j@x.example")}); },
              " \"J. Doe\" <j@x.example>"},
        Exact{"a non-ASCII name",
              [] { return m::mailbox_field("To", {box("Pérez, Juan", "j@x.example")}); },
              " =?utf-8?b?UMOpcmV6LCBKdWFu?= <j@x.example>"},
        Exact{"many mailboxes fold after their commas",
              [] {
                // Five bare addresses of 23 to 26 bytes each, so every line can hold only two of
                // them.
                std::vector<m::Mailbox> list;
                for (const char* n : {"uno", "dos", "tres", "cuatro", "cinco"})
                  list.push_back(box("", std::string(n) + ".persona@example.org"));
                // Folds fall only after a comma. "To:" plus the first two entries is 53 bytes, and
                // the third would reach 79; the second line is 54 bytes, and the last entry would
                // reach 80.
                return m::mailbox_field("To", list);
              },
              " uno.persona@example.org, dos.persona@example.org,\n"
              " tres.persona@example.org, cuatro.persona@example.org,\n"
              " cinco.persona@example.org"},
        Exact{"a text type with its charset and file name",
              [] { return m::content_type_field("text/plain", {{"charset", "utf-8"}}, "notas.txt"); },
              " text/plain; charset=utf-8; name=\"notas.txt\""},
        Exact{"a non-ASCII file name",
              [] { return m::content_type_field("application/pdf", {}, "factura ñ.pdf"); },
              " application/pdf; name=\"=?utf-8?b?ZmFjdHVyYSDDsS5wZGY=?=\""},
        Exact{"a file name with a quote",
              [] { return m::content_type_field("application/octet-stream", {}, "a\"b.txt"); },
              " application/octet-stream; name=\"a\\\"b.txt\""}));

// Checks every line of a field ("Name:" and what follows) and every encoded
// word in it.
void expect_within_limits(const std::string& name, const std::string& body) {
  // The name is part of the first line, so it counts toward that line's length.
  const std::string field = name + ":" + body;
  size_t start = 0;
  // start <= size keeps the last segment (after the final LF, or the whole field when nothing is
  // folded) in the check. Once end reaches the size, end + 1 passes it and the loop stops.
  for (size_t end; start <= field.size(); start = end + 1) {
    end = std::min(field.find('\n', start), field.size());
    const std::string line = field.substr(start, end - start);
    EXPECT_LE(line.size(), m::kHeaderLine) << line;
    // A continuation line must begin with a blank and hold something besides blanks.
    if (start > 0) {
      EXPECT_EQ(line.substr(0, 1), " ") << line;
      EXPECT_NE(line.find_first_not_of(' '), std::string::npos) << "a blank line";
    }
  }
  // Finds every encoded word, including one inside a quoted file name. at is moved to the word's
  // end, so the next search starts after its closing ?=.
  for (size_t at = field.find("=?"); at != std::string::npos; at = field.find("=?", at + 2)) {
    // The search for ?= begins after the fixed 10-byte "=?utf-8?b?" prefix, which is checked
    // below.
    const size_t end = field.find("?=", at + 10);
    ASSERT_NE(end, std::string::npos) << field.substr(at);
    const std::string word = field.substr(at, end + 2 - at);
    EXPECT_LE(word.size(), m::kEncodedWord) << word;
    ASSERT_EQ(word.substr(0, 10), "=?utf-8?b?") << word;
    // The payload lies between the 10-byte prefix and the 2-byte ?= suffix.
    const std::string bytes = mime_reader::base64_decode(word.substr(10, word.size() - 12));
    // The check counts on a character cut at a word's edge not surviving the round trip through
    // UTF-16 unchanged.
    EXPECT_EQ(vx::to_utf8(vx::to_u16(bytes)), bytes) << word << " does not hold whole characters";
    at = end;
  }
}

// Texts of every length up to past two lines, in characters of one to four
// bytes, as one run and as words.
std::vector<std::string> texts() {
  std::vector<std::string> out;
  // Uses one character each of 1, 2, 3 and 4 bytes, and every count from 1 to 130. Together with
  // the mixed text at the end, that is 1041 texts.
  for (const char* ch : {"a", "ñ", "€", "😀"}) {
    for (int n = 1; n <= 130; ++n) {
      std::string words;
      // Every seventh place is a blank unless it is the last, so no text ends in a blank; n = 8
      // gives "aaaaaa a".
      for (int i = 0; i < n; ++i) words += i % 7 == 6 && i + 1 < n ? " " : ch;
      out.push_back(repeat(ch, n));
      out.push_back(words);
    }
  }
  out.push_back("Confirmación de envío — ñandú, pingüino, corazón: 1.234,56 € ✓");
  return out;
}

// Each text goes through all three builders. decode_words must give it back with only the leading
// blank added, so folding and encoding neither lose nor add anything.
TEST(HeaderFieldLimits, HoldForEveryLengthAndReadBackAsGiven) {
  for (const std::string& text : texts()) {
    SCOPED_TRACE(text);
    const std::string subject = m::unstructured_field("Subject", text);
    expect_within_limits("Subject", subject);
    EXPECT_EQ(mime_reader::decode_words(subject), " " + text);

    const std::string to = m::mailbox_field("To", {box(text, "uno@example.org"), box(text, "dos@example.org")});
    expect_within_limits("To", to);
    EXPECT_EQ(mime_reader::decode_words(to), " " + text + " <uno@example.org>, " + text + " <dos@example.org>");

    const std::string type = m::content_type_field("text/plain", {{"charset", "utf-8"}}, text);
    expect_within_limits("Content-Type", type);
    // open + 6 skips name=". The length leaves out those six bytes and the closing quote, so only
    // the value is decoded.
    const size_t open = type.find("name=\"");
    ASSERT_NE(open, std::string::npos);
    ASSERT_EQ(type.back(), '"');
    // The parameters before the file name stay plain and read back unchanged.
    EXPECT_EQ(mime_reader::decode_words(type.substr(0, open)), " text/plain; charset=utf-8; ");
    EXPECT_EQ(mime_reader::decode_words(type.substr(open + 6, type.size() - open - 7)), text);
  }
}

}  // namespace
