// The windows of the POSIX build, drawn with FLTK on an X display, live in a
// module of their own (gui_fltk_posix.cpp, the only file that touches the
// toolkit), loaded only when a report is to be shown on a display: a run
// that shows nothing never loads the toolkit or X. The module is built
// beside the program and gives this table through one C function. Only
// plain C crosses between the two: a window that fails says so in its
// result, never by an exception.
#pragma once

#include <cstddef>

extern "C" {

// A text, UTF-8, not necessarily ending in a zero byte.
struct VxGuiText {
  const char* data;
  std::size_t size;
};

struct VxGuiModule {
  int version;  // kGuiModuleVersion
  // Opens the X display for the toolkit: 1 when it is open, 0 when there
  // is none to open or it has not answered within `deadlineMs`; the other
  // calls are then not to be made.
  int (*open_display)(int deadlineMs);
  // The three windows of Gui; 1 when the window was shown and closed as it
  // should, 0 when it failed (then it is gone).
  int (*msg_wait)(VxGuiText text, VxGuiText title, int seconds);
  int (*msg_info)(VxGuiText text);
  int (*error_dialog)(VxGuiText summary, VxGuiText stack, VxGuiText logPath);
};

using VxGuiModuleEntry = const VxGuiModule* (*)();

}  // extern "C"

namespace vx {

constexpr int kGuiModuleVersion = 1;
// The module's file, in the folder of the program's executable file.
constexpr char kGuiModuleFile[] = "velorix_mail_gui.so";
// The module's one exported function, a VxGuiModuleEntry.
constexpr char kGuiModuleEntryName[] = "vx_gui_module";

}  // namespace vx
