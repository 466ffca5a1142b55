#include "gui.h"

namespace vx {
namespace {
Gui* g_override = nullptr;
}

Gui& gui() { return g_override ? *g_override : platform_gui(); }

Gui* set_gui(Gui* g) {
  Gui* old = g_override;
  g_override = g;
  return old;
}

void MSGWAIT(const std::string& text, const std::string& title, int seconds) {
  gui().msg_wait(text, title, seconds);
}

void MSGINFO(const std::string& text) { gui().msg_info(text); }

}  // namespace vx
