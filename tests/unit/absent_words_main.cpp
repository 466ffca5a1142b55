// Test helper, linked with the program's own entry (main_posix.cpp, built a
// second time with its MAIN named MAIN_with_absent_words): a word
// "--absent" leaves that argument absent. No command line can leave
// argument 7 absent while argument 13 is given; through this helper
// everything before MAIN, the instance check first, is the program's own.
#include "platform/cmdline.h"

vx::Value MAIN(const vx::Args& args);

vx::Value MAIN_with_absent_words(const vx::Args& args) {
  vx::Args given;
  for (int n = 1; n <= vx::kArgCount; ++n)
    if (!(args[n].is_text() && args[n].str() == "--absent")) given[n] = args[n];
  return MAIN(given);
}
