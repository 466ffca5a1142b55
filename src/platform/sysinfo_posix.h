// POSIX: the figures that are read from the proc file system, from one
// mounted at `proc`: "/proc" for the running system, a folder of their own
// for tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "sysinfo.h"

namespace vx {

std::vector<Figure> system_figures(const std::string& proc);
std::vector<ProcessEntry> account_processes(const std::string& proc, uid_t uid);
std::vector<Figure> memory_figures(const std::string& proc);

}  // namespace vx
