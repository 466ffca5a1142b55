// POSIX: the root of the file system stands for the root of the current
// drive, so "C:\TEMP\MAIL\X.TXT" is "/TEMP/MAIL/X.TXT". Names reach the file
// system in the caller's character set, as the arguments they came from.
#include "files_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "text_posix.h"

namespace vx {

PosixFileSystem::PosixFileSystem(std::string root) : root_(std::move(root)) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

std::string PosixFileSystem::map(const std::string& path) const {
  std::string p = path;
  if (p.size() >= 2 && p[1] == ':') p.erase(0, 2);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.empty() || p[0] != '/') p.insert(0, "/");
  return root_ + file_name_bytes(p);
}

std::string PosixFileSystem::disk_name() { return "C"; }

int PosixFileSystem::make_dir(const std::string& path) {
  return ::mkdir(map(path).c_str(), 0777) == 0 ? 0 : (errno ? errno : 1);
}

int PosixFileSystem::erase(const std::string& path) {
  return ::unlink(map(path).c_str()) == 0 ? 0 : -1;
}

bool PosixFileSystem::write(const std::string& path, const std::string& bytes) {
  int fd = ::open(map(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX | LOCK_NB);  // no sharing while it is written
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

FileSystem& platform_file_system() {
  static PosixFileSystem real("/");
  return real;
}

}  // namespace vx
