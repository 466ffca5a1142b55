// Windows: the executable's path.
#include <windows.h>

#include <vector>

#include "process.h"
#include "wide_win32.h"

namespace vx {

std::u16string executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return u"velorix_mail.exe";
    if (n < buf.size()) return from_wide(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return from_wide(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);  // a long path: try again with room for it
  }
}

}  // namespace vx
