// Test program: the program itself (its own entry, run_program(), from the
// instance check to the exit code) with arguments that no command line can
// give: a word "--absent" leaves that argument absent while later ones are
// given. The tests use it to reach the join error (argument 7 absent,
// argument 13 "S").
#include "entry_posix.h"
#include "velorix_mail.h"

namespace {

vx::Value MAIN_with_absent_words(const vx::Args& args) {
  vx::Args given;
  for (int n = 1; n <= vx::kArgCount; ++n)
    if (!(args[n].is_text() && args[n].str() == "--absent")) given[n] = args[n];
  return MAIN(given);
}

}  // namespace

int main(int argc, char** argv) { return vx::run_program(argc, argv, MAIN_with_absent_words); }
