/*
 * Splits a command line into words in one pass with two flags: whether a word is open, and whether
 * a quote is open. The argument list is then built from the words, skipping runtime switches.
 */
#include "cmdline.h"

#include "text.h"

namespace vx {

std::vector<std::u16string> split_command_line(const std::u16string& line) {
  std::vector<std::u16string> words;
  bool open = false, quoted = false;
  for (char16_t c : line) {
    if (c == u'"') {
      // A quote opens a word even if nothing follows, so "" yields one empty word.
      if (!open) { words.emplace_back(); open = true; }
      quoted = !quoted;
    } else if (!quoted && (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')) {
      // A run of separators only closes the word, so it never yields an empty word.
      open = false;
    } else {
      if (!open) { words.emplace_back(); open = true; }
      words.back() += c;
    }
  }
  return words;
}

bool is_runtime_switch(const std::u16string& w) {
  if (w.size() >= 2 && w[0] == u'/' && w[1] == u'/') return true;
  return w.size() >= 5 && w[0] == u'-' && w[1] == u'-' && (w[2] == u'h' || w[2] == u'H') &&
         (w[3] == u'b' || w[3] == u'B') && w[4] == u':';
}

Args make_args(const std::vector<std::u16string>& words) {
  Args args;
  int n = 0;
  for (const auto& w : words) {
    if (is_runtime_switch(w)) continue;
    // Switches are skipped before this count, so they take no slot. The first kept word is
    // argument 1.
    if (n == kArgCount) break;
    args[++n] = Value::text(to_utf8(w));
  }
  return args;
}

}  // namespace vx
