// Windows start-up pieces: the instance check over a named mutex.
#include <windows.h>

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

}  // namespace vx
