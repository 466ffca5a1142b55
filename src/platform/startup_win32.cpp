// Windows start-up pieces: the instance check over a named mutex and the
// executable's path.
#include <windows.h>

#include <vector>

#include "startup.h"
#include "wide_win32.h"

namespace vx {

void prepare_process() {}  // nothing to ready: no signal ends a Windows process

bool instance_object_exists(const std::u16string& name) {
  if (name.empty()) return false;
  // Opened only, never created: a run never stops another run.
  HANDLE h = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wide(name).c_str());
  if (!h) return false;
  CloseHandle(h);
  return true;
}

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
