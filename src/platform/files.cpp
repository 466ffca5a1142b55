/*
 * Sends the marker step's file calls to whichever FileSystem is in force: the one set through
 * set_file_system, or the platform's when none is set.
 */
#include "files.h"

#include "seam.h"
#include "text.h"

namespace vx {
namespace {
Seam<FileSystem> g_files;
}

// Seam::get receives the platform's file system as the fallback.
FileSystem& file_system() { return g_files.get(platform_file_system()); }
FileSystem* set_file_system(FileSystem* fs) { return g_files.set(fs); }

std::string DISKNAME() { return file_system().disk_name(); }
int MAKEDIR(const std::string& path) { return file_system().make_dir(path); }
int FERASE(const std::string& path) { return file_system().erase(path); }
bool HB_MEMOWRIT(const std::string& path, const std::string& text) {
  // The text is converted to CP-437 before the bytes are written, so the file holds those bytes.
  return file_system().write(path, to_cp437(text));
}

}  // namespace vx
