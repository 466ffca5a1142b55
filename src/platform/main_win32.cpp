// Windows entry: a GUI-subsystem program, so no console window is ever
// made. The arguments come from the raw command line, split by our own
// rules (no backslash escapes), not from the C runtime's argv.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/dispatch_win32.h"
#include "platform/startup.h"
#include "platform/wide_win32.h"

vx::Value MAIN(const vx::Args& args);

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  vx::prepare_process();
  if (vx::instance_object_exists(vx::instance_name(vx::executable_path()))) return 0;
  std::vector<std::u16string> words = vx::split_command_line(vx::from_wide(GetCommandLineW()));
  if (!words.empty()) words.erase(words.begin());  // the program's name
  const int code = vx::run_main(MAIN, vx::make_args(words));
  vx::ole_end();
  return code;
}
