#include "files.h"

#include "text.h"

namespace vx {
namespace {
FileSystem* g_override = nullptr;
}

FileSystem& file_system() { return g_override ? *g_override : platform_file_system(); }

FileSystem* set_file_system(FileSystem* fs) {
  FileSystem* old = g_override;
  g_override = fs;
  return old;
}

std::string DISKNAME() { return file_system().disk_name(); }
int MAKEDIR(const std::string& path) { return file_system().make_dir(path); }
int FERASE(const std::string& path) { return file_system().erase(path); }
bool HB_MEMOWRIT(const std::string& path, const std::string& text) {
  return file_system().write(path, to_cp437(text));
}

}  // namespace vx
