/*
 * Chooses the GUI in force, turns each report into a text block for TextGui, and lets FallbackGui
 * retry a report through a second GUI when the first raises. MSGWAIT and MSGINFO look up the GUI
 * on every call.
 */
#include "gui.h"

#include "seam.h"

namespace vx {
namespace {
Seam<Gui> g_gui;
}

Gui& gui() { return g_gui.get(platform_gui()); }
Gui* set_gui(Gui* g) { return g_gui.set(g); }

// The seconds are ignored: the block is written at once and the call returns.
void TextGui::msg_wait(const std::string& text, const std::string& title, int) {
  write_("[" + title + "]\n" + text + "\n");
}

void TextGui::msg_info(const std::string& text) { write_("[Information]\n" + text + "\n"); }

void TextGui::error_dialog(const std::string& summary, const std::string& stack,
                           const std::string& logPath) {
  // The stack goes in as given, so its own last line break ends it before "Error log:".
  write_("[Error]\n" + summary + "\nStack List:\n" + stack + "Error log: " + logPath + "\n");
}

void FallbackGui::msg_wait(const std::string& text, const std::string& title, int seconds) {
  // Any exception from the window is caught here; one raised by the fallback leaves the call.
  try {
    windows_.msg_wait(text, title, seconds);
  } catch (...) {
    fallback_.msg_wait(text, title, seconds);
  }
}

void FallbackGui::msg_info(const std::string& text) {
  try {
    windows_.msg_info(text);
  } catch (...) {
    fallback_.msg_info(text);
  }
}

void FallbackGui::error_dialog(const std::string& summary, const std::string& stack,
                               const std::string& logPath) {
  try {
    windows_.error_dialog(summary, stack, logPath);
  } catch (...) {
    fallback_.error_dialog(summary, stack, logPath);
  }
}

// Looked up per call, so a set_gui takes effect on the next report.
void MSGWAIT(const std::string& text, const std::string& title, int seconds) {
  gui().msg_wait(text, title, seconds);
}

void MSGINFO(const std::string& text) { gui().msg_info(text); }

}  // namespace vx
