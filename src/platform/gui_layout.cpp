/*
 * Lays out text by byte offsets into UTF-8, with every width coming from the caller's Measure.
 * strip_mnemonics takes the "&" prefixes out. wrap cuts the text at each CR LF and hands each
 * paragraph to wrap_paragraph, which fills lines word by word, using fitting_cut for words too
 * wide. visible_span walks one line character by character to find what falls inside a clip.
 * Character bounds are found by skipping continuation bytes, and no state is kept between calls.
 */
#include "gui_layout.h"

namespace vx {
namespace layout {

Mnemonic strip_mnemonics(std::string_view s) {
  Mnemonic m;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      m.text += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '&') {
      m.text += '&';
      ++i;
    } else if (i + 1 < s.size()) {
      // The mark is the offset the next character will have, so "&File" gives "File" with {0}; a
      // lone "&" at the very end is dropped unmarked.
      m.underlined.push_back(m.text.size());
    }
  }
  return m;
}

namespace {

// End of the next word from `p`: the blanks before it, then its letters.
std::size_t next_word_end(std::string_view t, std::size_t p, std::size_t end) {
  while (p < end && t[p] == ' ') ++p;
  while (p < end && t[p] != ' ') ++p;
  return p;
}

// The start of the UTF-8 character after the one at `p`, at most `stop`.
std::size_t next_char(std::string_view t, std::size_t p, std::size_t stop) {
  // Moves at least one byte, then past every byte of the form 10xxxxxx, so the result is never
  // inside a multibyte character.
  do ++p;
  while (p < stop && (static_cast<unsigned char>(t[p]) & 0xC0) == 0x80);
  return p;
}

// The longest head of [start, stop) that fits `maxWidth`, cut between
// characters; at least one character.
std::size_t fitting_cut(std::string_view t, std::size_t start, std::size_t stop, int maxWidth,
                        const Measure& measure) {
  auto next_char = [&](std::size_t p) { return layout::next_char(t, p, stop); };
  // The first character is kept whatever its width, so each line advances by at least one
  // character.
  std::size_t cut = next_char(start);
  // next_char stops at `stop`, so p reaches `stop` exactly and the break after it ends the loop.
  for (std::size_t p = next_char(cut); p <= stop; p = next_char(p)) {
    if (measure(t.substr(start, p - start)) > maxWidth) break;
    cut = p;
    if (p == stop) break;
  }
  return cut;
}

void wrap_paragraph(std::string_view t, std::size_t begin, std::size_t end, int maxWidth,
                    const Measure& measure, bool breakWords, std::vector<Line>& out) {
  std::size_t start = begin;
  // A do-while, so an empty paragraph still gives one empty line: "a\r\n\r\nb" makes three lines,
  // the middle one {3, 3}.
  do {
    std::size_t stop = next_word_end(t, start, end);
    // The cut's remainder starts the next line directly, with no blanks to skip.
    if (breakWords && measure(t.substr(start, stop - start)) > maxWidth) {
      stop = fitting_cut(t, start, stop, maxWidth, measure);
      out.push_back({start, stop});
      start = stop;
      continue;
    }
    // Words are added while the text from `start` through them fits; the first word stays even
    // when too wide.
    while (stop < end) {
      std::size_t next = next_word_end(t, stop, end);
      if (measure(t.substr(start, next - start)) > maxWidth) break;
      stop = next;
    }
    out.push_back({start, stop});
    start = stop;
    while (start < end && t[start] == ' ') ++start;
  } while (start < end);
}

}  // namespace

std::vector<Line> wrap(std::string_view text, int maxWidth, const Measure& measure,
                       bool breakWords) {
  std::vector<Line> out;
  std::size_t p = 0;
  for (;;) {
    // A text ending in CR LF ends with one empty line.
    std::size_t eol = text.find("\r\n", p);
    wrap_paragraph(text, p, eol == std::string_view::npos ? text.size() : eol, maxWidth, measure,
                   breakWords, out);
    if (eol == std::string_view::npos) return out;
    p = eol + 2;
  }
}

Span visible_span(std::string_view text, Line line, int left, int clipLeft, int clipRight,
                  const Measure& measure) {
  Span span{line.begin, line.begin, left};
  bool inside = false;
  std::size_t p = line.begin;
  // Stops once x reaches clipRight, so a character cut by the right edge is still taken.
  for (int x = left; p < line.end && x < clipRight;) {
    const std::size_t q = next_char(text, p, line.end);
    const int right = x + measure(text.substr(p, q - p));
    // With characters 10 wide from left 0 and clip [15, 35), the span starts at the second
    // character (x 10) and ends after the fourth (x 40).
    if (!inside && right > clipLeft) {
      inside = true;
      span.begin = p;
      span.left = x;
    }
    x = right;
    p = q;
  }
  // When no character passes clipLeft, the span stays empty at line.begin with `left`.
  if (inside) span.end = p;
  return span;
}

}  // namespace layout
}  // namespace vx
