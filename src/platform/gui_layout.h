// The text layout of the POSIX windows: mnemonics, word wrap, the part of
// a line that shows, and where a block of lines goes. Pure functions over
// a measure of text width, so that they can be tested without a display.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {
namespace layout {

// A text with its mnemonic prefixes taken out: a single "&" disappears and
// the character after it is underlined, "&&" shows one "&".
struct Mnemonic {
  std::string text;
  std::vector<std::size_t> underlined;  // byte offsets in `text`, ascending
};
Mnemonic strip_mnemonics(std::string_view s);

// A line of a laid-out text: bytes [begin, end) of the text.
struct Line {
  std::size_t begin;
  std::size_t end;
  bool operator==(const Line&) const = default;
};

// Width in pixels of a text in the font in use.
using Measure = std::function<int(std::string_view)>;

// Word wrap: every CR LF starts a new line, and a line wider than
// `maxWidth` breaks between words (blanks at the break are dropped). A word
// wider than `maxWidth` stays whole on a line of its own, or with
// `breakWords` is broken between characters.
std::vector<Line> wrap(std::string_view text, int maxWidth, const Measure& measure,
                       bool breakWords = false);

// The part of a line that falls inside [clipLeft, clipRight) when the line
// is drawn with its left edge at `left`: whole characters, those cut by an
// edge included, and the place of the first one. Only that part is drawn,
// so that no drawing ever lies far outside its window.
struct Span {
  std::size_t begin;
  std::size_t end;
  int left;
  bool operator==(const Span&) const = default;
};
Span visible_span(std::string_view text, Line line, int left, int clipLeft, int clipRight,
                  const Measure& measure);

}  // namespace layout
}  // namespace vx
