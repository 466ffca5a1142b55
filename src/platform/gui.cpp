#include "gui.h"

#include "seam.h"
#include "text.h"

namespace vx {
namespace {
Seam<Gui> g_gui;
}

Gui& gui() { return g_gui.get(platform_gui()); }
Gui* set_gui(Gui* g) { return g_gui.set(g); }

int message_window_width(std::string_view utf8) {
  // In integers, so that no rounding creeps in.
  return static_cast<int>((u16_length(utf8) + 4) * 79 / 10);
}

void MSGWAIT(const std::string& text, const std::string& title, int seconds) {
  gui().msg_wait(text, title, seconds);
}

void MSGINFO(const std::string& text) { gui().msg_info(text); }

}  // namespace vx
