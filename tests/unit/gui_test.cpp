// The self-closing message window as every platform lays it out: its width,
// the choice between one line and wrapped lines, and where the lines go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui.h"

namespace vx {
namespace {

TEST(MessageWindowWidth, IsLengthPlusFourTimesSevenPointNineCutToAnIntegerUpTo32767) {
  struct Case {
    std::string text;
    int width;
  };
  const std::vector<Case> cases = {
      {"", 31},                            // 4 * 7.9 = 31.6
      {"a", 39},                           // 39.5
      {"123456", 79},                      // exactly 79, no rounding down to 78
      {std::string(200, 'x'), 1611},       // 1611.6: wider than most screens, not capped
      {"\r\n", 47},                        // CR and LF count
      {"\xC3\xA9", 39},                    // e acute: one UTF-16 code unit
      {"\xF0\x9F\x98\x80", 47},            // an emoji: two UTF-16 code units
      {std::string(996, 'x'), 7900},       // 1000 * 7.9
      {std::string(4143, 'x'), 32761},     // the widest a window gets by the formula
      {std::string(4144, 'x'), 32767},     // 32769.2: capped at what X can place
      {std::string(100000, 'x'), 32767},
  };
  for (const auto& c : cases) EXPECT_EQ(message_window_width(c.text), c.width) << c.text.size();
}

TEST(MessageWindowLayout, WrapsOnlyWhenTwoLinesFitAndWrappingAddsLines) {
  EXPECT_TRUE(message_drawn_wrapped(60, 17, 2));
  EXPECT_TRUE(message_drawn_wrapped(34, 17, 5));   // exactly two lines high
  EXPECT_FALSE(message_drawn_wrapped(33, 17, 2));  // two lines do not fit: one line
  EXPECT_FALSE(message_drawn_wrapped(60, 17, 1));  // wrapping is no taller than one line
}

TEST(MessageWindowLayout, BlockIsCentredButNeverAboveTheTop) {
  EXPECT_EQ(message_block_top(60, 34), 13);
  EXPECT_EQ(message_block_top(60, 17), 21);  // 21.5, fraction dropped
  EXPECT_EQ(message_block_top(60, 85), 0);   // taller than the window: from the top
}

}  // namespace
}  // namespace vx
