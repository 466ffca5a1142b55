// POSIX start-up pieces: the process set-up and the instance check over a
// named semaphore.
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <climits>

#include "startup.h"
#include "text.h"

namespace vx {

void prepare_process() {
  // A report on a stderr that nobody reads any more must not end the run.
  signal(SIGPIPE, SIG_IGN);
}

bool instance_object_exists(const std::u16string& name) {
  if (name.empty()) return false;
  std::string semName = "/" + to_utf8(name);
  sem_t* s = sem_open(semName.c_str(), O_RDWR);  // never O_CREAT
  if (s == SEM_FAILED) return false;
  sem_close(s);
  return true;
}

std::u16string executable_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return u"velorix_mail";
  return to_u16(std::string(buf, static_cast<size_t>(n)));
}

}  // namespace vx
