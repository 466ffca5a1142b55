// POSIX: the executable's path, from the kernel's own record of it.
#include <unistd.h>

#include <climits>

#include "process.h"
#include "process_posix.h"
#include "text.h"

namespace vx {

std::string executable_file() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 && n < static_cast<ssize_t>(sizeof buf) ? std::string(buf, static_cast<size_t>(n))
                                                       : std::string();
}

std::u16string executable_path() {
  const std::string file = executable_file();
  return file.empty() ? u"velorix_mail" : to_u16(file);
}

}  // namespace vx
