#include "header_fields.h"

#include <algorithm>

#include "platform/base64.h"

namespace vx::messaging {
namespace {

constexpr std::string_view kWordStart = "=?utf-8?b?";
constexpr std::string_view kWordEnd = "?=";
// A plain word no longer than this fits on a line of its own with the
// quotes, separators and parameter name around it.
constexpr size_t kPlainWord = kHeaderLine - 10;

// The lines of one field: a piece that would pass the end of the line
// goes to a new one, the blank before it becoming the fold.
class Folder {
 public:
  explicit Folder(std::string_view name) : line_(name.size() + 1) {}

  // Room for a piece after a blank on the current line.
  size_t room() const { return line_ + 1 < kHeaderLine ? kHeaderLine - line_ - 1 : 0; }

  void add(std::string_view piece) {
    if (piece.size() > room() && line_ > 0) fold();
    out_ += ' ';
    out_ += piece;
    line_ += 1 + piece.size();
  }

  void fold() {
    out_ += '\n';
    line_ = 0;
  }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  size_t line_;  // characters on the current line
};

// Printable ASCII that no reader takes for encoded words, with no blank at
// either end and no word too long to fold before.
bool is_plain(std::string_view s) {
  if (!s.empty() && (s.front() == ' ' || s.back() == ' ')) return false;
  if (s.find("=?") != std::string_view::npos) return false;
  size_t word = 0;
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
    word = c == ' ' ? 0 : word + 1;
    if (word > kPlainWord) return false;
  }
  return true;
}

// The words of plain text, each a place to fold before: the blank that
// joins two words is the fold, further blanks stay with the next word.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    size_t j = i;
    while (j < s.size() && s[j] == ' ') ++j;
    while (j < s.size() && s[j] != ' ') ++j;
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// How many bytes from `at` on make at most `most` bytes of whole UTF-8
// characters. Bytes that are not UTF-8 are cut where they fall.
size_t whole_characters(std::string_view s, size_t at, size_t most) {
  if (s.size() - at <= most) return s.size() - at;
  auto continues = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  size_t end = at + most;
  for (int back = 0; back < 3 && end > at && continues(end); ++back) --end;
  return continues(end) || end == at ? most : end - at;
}

// Text as encoded words, as long as the line and the limit allow; `before`
// goes in front of the first word and `after` behind the last, with no
// blank between.
void add_encoded(Folder& f, std::string_view text, std::string_view before, std::string_view after) {
  const size_t overhead = kWordStart.size() + kWordEnd.size();
  size_t at = 0;
  do {
    const size_t around = (at == 0 ? before.size() : 0) + after.size();
    if (f.room() < around + overhead + 8) f.fold();  // not six bytes' room here
    const size_t word = std::min(kEncodedWord, f.room() - around);
    const size_t take = whole_characters(text, at, (word - overhead) / 4 * 3);
    std::string piece(at == 0 ? before : "");
    piece += kWordStart;
    piece += base64(text.substr(at, take));
    piece += kWordEnd;
    at += take;
    if (at == text.size()) piece += after;
    f.add(piece);
  } while (at < text.size());
}

// A quoted string of plain text: backslash before quote and backslash.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// A phrase of atoms: letters, digits and the marks RFC 5322 allows
// unquoted, with single blanks between words.
bool is_atoms(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.find("  ") != std::string_view::npos)
    return false;
  for (char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view(" !#$%&'*+-/=?^_`{|}~").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

void add_words(Folder& f, std::string_view s) {
  for (std::string_view w : words(s)) f.add(w);
}

}  // namespace

std::string unstructured_field(std::string_view name, std::string_view text) {
  Folder f(name);
  if (text.empty()) return "";
  if (is_plain(text)) add_words(f, text);
  else add_encoded(f, text, "", "");
  return f.take();
}

std::string mailbox_field(std::string_view name, const std::vector<Mailbox>& mailboxes) {
  Folder f(name);
  for (size_t i = 0; i < mailboxes.size(); ++i) {
    const Mailbox& m = mailboxes[i];
    std::string address = m.name.empty() ? m.address : "<" + m.address + ">";
    if (i + 1 < mailboxes.size()) address += ',';
    if (!m.name.empty()) {
      const std::string q = quoted(m.name);
      if (is_plain(m.name) && is_atoms(m.name)) add_words(f, m.name);
      else if (is_plain(q)) add_words(f, q);
      else add_encoded(f, m.name, "", "");
    }
    f.add(address);
  }
  return f.take();
}

std::string content_type_field(std::string_view type,
                               const std::vector<std::pair<std::string, std::string>>& params,
                               std::string_view fileName) {
  Folder f("Content-Type");
  f.add(std::string(type) + (params.empty() && fileName.empty() ? "" : ";"));
  for (size_t i = 0; i < params.size(); ++i)
    f.add(params[i].first + "=" + params[i].second +
          (i + 1 < params.size() || !fileName.empty() ? ";" : ""));
  if (fileName.empty()) return f.take();
  const std::string q = "name=" + quoted(fileName);
  if (is_plain(q)) add_words(f, q);
  else add_encoded(f, fileName, "name=\"", "\"");
  return f.take();
}

}  // namespace vx::messaging
