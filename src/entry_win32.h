// The Windows program from its command line to its exit code, shared by the
// program's wWinMain() and by test programs that run MAIN as it does.
#pragma once

#include "platform/startup.h"

namespace vx {

// Ends the run at once (exit code 0) when another program holds this one's
// instance object, splits the process's raw command line by the program's
// own rules (no backslash escapes; not the C runtime's argv), runs `main` on
// the argument list, then ends the run's use of OLE. Returns the exit code.
int run_program(MainProc main);

}  // namespace vx
