// POSIX windows: FLTK when an X display can be opened. Without one (or
// with one that does not answer) the report goes to stderr as one block and
// the run goes on; a batch caller's log then holds it.
#include <chrono>
#include <cstdio>
#include <memory>

#include "gui.h"
#include "gui_fltk.h"

namespace vx {
namespace {

void to_stderr(const std::string& block) {
  std::fwrite(block.data(), 1, block.size(), stderr);  // nobody may be reading: never mind
  std::fflush(stderr);
}

}  // namespace

// Decided at the first report, so a run without one never touches a display.
// A display that does not answer within a few seconds counts as none. A
// window that fails leaves its report on stderr.
Gui& platform_gui() {
  static TextGui text(to_stderr);
  static std::unique_ptr<Gui> windows =
      fltk_open_display(std::chrono::seconds(5)) ? make_fltk_gui() : nullptr;
  if (!windows) return text;
  static FallbackGui shown(*windows, text);
  return shown;
}

}  // namespace vx
