/*
 * Gives the self-closing message window's integer layout rules: its width, whether it wraps, and
 * its vertical placement.
 */
#include "gui.h"

#include <algorithm>
#include <cstdint>

#include "text.h"

namespace vx {

// Example: a 10-unit text gives (10 + 4) * 79 / 10 = 110 pixels.
int message_window_width(std::string_view utf8) {
  // In integers, so that no rounding creeps in.
  return static_cast<int>(std::min<int64_t>((u16_length(utf8) + 4) * 79 / 10, kMaxWindowExtent));
}

bool message_drawn_wrapped(int clientHeight, int lineHeight, std::size_t wrappedLines) {
  return 2 * lineHeight <= clientHeight && wrappedLines > 1;
}

int message_block_top(int clientHeight, int blockHeight) {
  return std::max(0, (clientHeight - blockHeight) / 2);
}

}  // namespace vx
