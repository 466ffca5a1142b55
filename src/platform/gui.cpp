#include "gui.h"

#include "seam.h"

namespace vx {
namespace {
Seam<Gui> g_gui;
}

Gui& gui() { return g_gui.get(platform_gui()); }
Gui* set_gui(Gui* g) { return g_gui.set(g); }

void MSGWAIT(const std::string& text, const std::string& title, int seconds) {
  gui().msg_wait(text, title, seconds);
}

void MSGINFO(const std::string& text) { gui().msg_info(text); }

}  // namespace vx
