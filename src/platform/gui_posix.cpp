// POSIX windows. Without a display the report goes to stderr as one block
// and the run goes on at once.
#include <cstdio>

#include "gui.h"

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
    to_stderr("Error", summary + "\n" + stack + "See " + logPath + " file");
  }
};

}  // namespace

Gui& platform_gui() {
  static TextGui g;
  return g;
}

}  // namespace vx
