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

void to_stderr(const std::string& title, const std::string& text) {
  std::string block = "[" + title + "]\n" + text + "\n";
  std::fwrite(block.data(), 1, block.size(), stderr);
  std::fflush(stderr);
}

class TextGui : public Gui {
 public:
  void msg_wait(const std::string& text, const std::string& title, int) override {
    to_stderr(title, text);
  }
  void msg_info(const std::string& text) override { to_stderr("Information", text); }
  void error_dialog(const std::string& summary, const std::string& stack,
                    const std::string& logPath) override {
    to_stderr("Error", summary + "\nStack List:\n" + stack + "Error log: " + logPath);
  }
};

}  // namespace

// Decided at the first report, so a run without one never touches a display.
// A display that does not answer within a few seconds counts as none.
Gui& platform_gui() {
  static std::unique_ptr<Gui> g = fltk_open_display(std::chrono::seconds(5))
                                      ? make_fltk_gui()
                                      : std::unique_ptr<Gui>(new TextGui);
  return *g;
}

}  // namespace vx
