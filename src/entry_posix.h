// The POSIX program from its process's arguments to its exit code, shared by
// the program's main() and by test programs that run MAIN as it does.
#pragma once

#include "platform/startup.h"

namespace vx {

// Readies the process, ends the run at once (exit code 0) when another
// program holds this one's instance object, registers the built-in
// messaging component, reads argv in the character set of the caller's
// locale and runs `main` on the argument list. Returns the exit code.
int run_program(int argc, char** argv, MainProc main);

}  // namespace vx
