// The file calls of the marker step. None of them raises an error: each
// reports only through its result. Names are Windows-shaped
// ("C:\TEMP\MAIL\X.TXT"); the POSIX half maps the drive's root onto a root
// folder of its own ("/" for a real run).
#pragma once

#include <string>

namespace vx {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The current drive's letter, upper case; "A" when there is none.
  virtual std::string disk_name() = 0;
  // Creates one folder level; 0 when created.
  virtual int make_dir(const std::string& path) = 0;
  // Deletes one file; 0 when deleted, -1 otherwise.
  virtual int erase(const std::string& path) = 0;
  // Creates or empties the file (no sharing while open) and writes `bytes`
  // exactly; true when every byte was written.
  virtual bool write(const std::string& path, const std::string& bytes) = 0;
};

FileSystem& platform_file_system();
FileSystem& file_system();
FileSystem* set_file_system(FileSystem* fs);  // nullptr: back to the platform's

std::string DISKNAME();
int MAKEDIR(const std::string& path);
int FERASE(const std::string& path);
// Writes the text's CP-437 bytes: stored content keeps its historic bytes.
bool HB_MEMOWRIT(const std::string& path, const std::string& text);

}  // namespace vx
