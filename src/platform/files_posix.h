// POSIX file calls over a root folder ("/" for a real run; tests give a
// temporary folder).
#pragma once

#include "files.h"

namespace vx {

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(std::string root);
  std::string disk_name() override;
  int make_dir(const std::string& path) override;
  int erase(const std::string& path) override;
  bool write(const std::string& path, const std::string& bytes) override;

 private:
  // The POSIX path for a Windows-shaped name.
  std::string map(const std::string& path) const;

  std::string root_;
};

}  // namespace vx
