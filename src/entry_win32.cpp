// Windows: the arguments come from the raw command line, split by our own
// rules; the messaging component is the system's, reached through COM.
#include "entry_win32.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/objects_win32.h"
#include "platform/wide_win32.h"

namespace vx {

int run_program(MainProc main) {
  prepare_process();
  if (instance_object_exists(instance_name(executable_path()))) return 0;
  std::vector<std::u16string> words = split_command_line(from_wide(GetCommandLineW()));
  if (!words.empty()) words.erase(words.begin());  // the program's name
  const int code = run_main(main, make_args(words));
  ole_end();
  return code;
}

}  // namespace vx
