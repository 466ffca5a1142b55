// POSIX start-up pieces: the process set-up and the instance check over a
// named semaphore.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "startup.h"
#include "text.h"

namespace vx {

void prepare_process() {
  // A report on a stderr that nobody reads any more must not end the run.
  signal(SIGPIPE, SIG_IGN);
}

bool instance_object_exists(const std::u16string& name) {
  if (name.empty()) return false;
  // A named semaphore "/NAME" is the file sem.NAME in /dev/shm, which every
  // account may create. Only one of this account's own counts, as a named
  // mutex on Windows counts only in the caller's own session: another user
  // must not be able to stop this user's runs. The owner is read from the
  // very file opened, so nothing can be swapped in between.
  const std::string path = "/dev/shm/sem." + to_utf8(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;  // never created here
  struct stat st;
  const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  ::close(fd);
  return ours;
}

}  // namespace vx
