// POSIX windows: FLTK when an X display can be opened. The toolkit lives in
// a module loaded only then (gui_module_posix.h). Without a display, with one that
// does not answer, or when the module cannot be loaded, the report goes to
// stderr as one block and the run goes on; a batch caller's log then holds
// it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "gui.h"
#include "gui_module_posix.h"
#include "process_posix.h"

namespace vx {
namespace {

constexpr int kDisplayDeadlineMs = 5000;

void to_stderr(const std::string& block) {
  std::fwrite(block.data(), 1, block.size(), stderr);  // nobody may be reading: never mind
  std::fflush(stderr);
}

// The module from the folder of the program's own executable file, never
// from a search path that the environment could set. Null when there is no
// such module or it is not the one this program was built with.
const VxGuiModule* load_module() {
  const std::string exe = executable_file();
  const std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return nullptr;
  const std::string path = exe.substr(0, slash + 1) + kGuiModuleFile;
  // Never unloaded: a display that does not answer leaves a thread of the
  // module waiting until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return nullptr;
  const auto entry = reinterpret_cast<VxGuiModuleEntry>(dlsym(handle, kGuiModuleEntryName));
  const VxGuiModule* module = entry ? entry() : nullptr;
  return module && module->version == kGuiModuleVersion ? module : nullptr;
}

VxGuiText text(const std::string& s) { return {s.data(), s.size()}; }

// The module's windows; a window that fails raises, so that FallbackGui
// makes the report on stderr instead.
class ModuleGui : public Gui {
 public:
  explicit ModuleGui(const VxGuiModule& m) : m_(m) {}
  void msg_wait(const std::string& t, const std::string& title, int seconds) override {
    check(m_.msg_wait(text(t), text(title), seconds));
  }
  void msg_info(const std::string& t) override { check(m_.msg_info(text(t))); }
  void error_dialog(const std::string& summary, const std::string& stack,
                    const std::string& logPath) override {
    check(m_.error_dialog(text(summary), text(stack), text(logPath)));
  }

 private:
  static void check(int shown) {
    if (!shown) throw std::runtime_error("the window failed");
  }
  const VxGuiModule& m_;
};

// The windows, when there is a display that answers within the deadline.
std::unique_ptr<Gui> open_windows() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;  // no display named: the toolkit stays unloaded
  const VxGuiModule* module = load_module();
  if (!module || !module->open_display(kDisplayDeadlineMs)) return nullptr;
  return std::make_unique<ModuleGui>(*module);
}

}  // namespace

// Decided at the first report, so a run without one never touches a display.
// A display that does not answer within a few seconds counts as none. A
// window that fails leaves its report on stderr.
Gui& platform_gui() {
  static TextGui text(to_stderr);
  static std::unique_ptr<Gui> windows = open_windows();
  if (!windows) return text;
  static FallbackGui shown(*windows, text);
  return shown;
}

}  // namespace vx
