// Windows file calls of the marker step. Names arrive in UTF-8 and reach the
// wide-character API unchanged otherwise.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "files.h"
#include "wide_win32.h"

namespace vx {
namespace {

class Win32FileSystem : public FileSystem {
 public:
  std::string disk_name() override {
    // With a null buffer the call returns the length needed, terminator included; zero means it
    // failed.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return "A";
    std::vector<wchar_t> buf(n + 1);
    n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    // Fewer than two characters leave no room for "X:"; a result at or past the buffer size means
    // the directory grew between the two calls and the buffer holds nothing usable.
    if (n < 2 || n >= buf.size()) return "A";
    wchar_t c = buf[0];
    bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    if (!letter || buf[1] != L':') return "A";  // a network path, or no drive
    // Lower-case drives are reported in upper case: "c:" gives "C".
    if (c >= L'a') c = static_cast<wchar_t>(c - L'a' + L'A');
    return std::string(1, static_cast<char>(c));
  }

  int make_dir(const std::string& path) override {
    if (CreateDirectoryW(wide(path).c_str(), nullptr)) return 0;
    DWORD e = GetLastError();
    // A failure whose last error reads zero still returns 1, so 0 only ever means created.
    return e ? static_cast<int>(e) : 1;
  }

  int erase(const std::string& path) override {
    return DeleteFileW(wide(path).c_str()) ? 0 : -1;
  }

  bool write(const std::string& path, const std::string& bytes) override {
    // Share mode 0 keeps other opens out while writing; CREATE_ALWAYS empties an existing file.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      // Each call is capped at 1 GiB so the count fits a DWORD: 3 GiB goes in three writes.
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
      DWORD written = 0;
      // A call that writes nothing ends the loop, so a short file returns false.
      if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) break;
      done += written;
    }
    CloseHandle(h);
    return done == bytes.size();
  }
};

}  // namespace

FileSystem& platform_file_system() {
  static Win32FileSystem real;
  return real;
}

}  // namespace vx
