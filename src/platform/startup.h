// Start-up and the end of the run, as both platforms share them.
#pragma once

#include <string>

#include "cmdline.h"
#include "process.h"  // the executable's path, which the instance name is made from
#include "value.h"

namespace vx {

using MainProc = Value (*)(const Args&);

// Calls MAIN once with the default error handler in force. Returns the exit
// code: 0 when MAIN returned, 1 when the handler ended the run.
int run_main(MainProc main, const Args& args);

// Platform: readies the process before anything else runs. On POSIX a
// write to a pipe or socket whose reader has gone then fails with an error
// the writer may ignore, instead of ending the process.
void prepare_process();

// Instance name from the executable's path: the file name, cut before its
// last full stop, trimmed of blanks, ASCII upper-cased.
std::u16string instance_name(const std::u16string& exePath);

// Platform: true when another program holds the instance object named after
// this executable (a named mutex on Windows, a named semaphore on POSIX).
// Only opens it; never creates it.
bool instance_object_exists(const std::u16string& name);

}  // namespace vx
