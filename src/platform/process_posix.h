// POSIX: the process's pieces that other POSIX halves share.
#pragma once

#include <string>

namespace vx {

// The path of the program's executable file as the kernel knows it
// (symbolic links resolved), bytes as they are; "" when it cannot be read.
std::string executable_file();

}  // namespace vx
