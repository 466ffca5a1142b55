// The POSIX windows, drawn with FLTK: the self-closing message window, the
// information box and the error dialog. Every text is drawn as it stands:
// no toolkit symbols ("@"), and "&" only where a mnemonic is meant. Built as
// a module of its own, loaded when a report is to be shown (gui_module_posix.h).
#include "gui_module_posix.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "gui.h"
#include "gui_fence.h"
#include "gui_layout.h"

extern char** environ;

namespace vx {

// ----------------------------------------------------------- the windows --

namespace {

constexpr Fl_Font kFont = FL_HELVETICA;
constexpr Fl_Fontsize kSize = 14;
constexpr int kPad = 10;
constexpr int kMessageWindowHeight = 60;
constexpr int kInfoTextWidth = 600;  // the box wraps lines wider than this

// A label type that draws its text without "@" symbols; "&" still marks the
// shortcut of a button.
constexpr Fl_Labeltype kPlainLabel = FL_FREE_LABELTYPE;

// Everything of ours that the toolkit calls runs in this fence; the window
// in use closes when it trips, and the call that showed it raises the
// exception again once the toolkit has returned.
GuiFence& fence() {
  static GuiFence f;
  return f;
}

void draw_plain_label(const Fl_Label* o, int X, int Y, int W, int H, Fl_Align align) {
  fence().run([&] {
    fl_font(o->font, o->size);
    fl_color(o->color);
    fl_draw(o->value, X, Y, W, H, align, o->image, 0);
  });
}

void measure_plain_label(const Fl_Label* o, int& W, int& H) {
  fence().run([&] {
    fl_font(o->font, o->size);
    fl_measure(o->value, W, H, 0);
  });
}

// X measures and draws a text in 16 bits: a text wider than 32767 pixels
// comes out with a wrong width, or not at all. Long texts are therefore
// taken in pieces of whole characters, each far narrower than that.
std::size_t piece_length(std::string_view s) {
  constexpr std::size_t kPiece = 256;  // bytes
  std::size_t n = std::min(s.size(), kPiece);
  while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Width of a text in the font in use.
int text_width(std::string_view s) {
  double w = 0;
  for (std::size_t n; !s.empty(); s.remove_prefix(n)) {
    n = piece_length(s);
    w += fl_width(s.data(), static_cast<int>(n));
  }
  return static_cast<int>(w);
}

// Draws a text in the font in use from (x, baseline).
void draw_text(std::string_view s, int x, int baseline) {
  for (std::size_t n; !s.empty(); s.remove_prefix(n)) {
    n = piece_length(s);
    fl_draw(s.data(), static_cast<int>(n), x, baseline);
    x += text_width(s.substr(0, n));
  }
}

int utf8_char_length(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Lines of text drawn as they stand, each left-aligned or centred, with the
// underlines of their mnemonics. Alt and an underlined letter focus `target`.
class TextBox : public Fl_Widget {
 public:
  TextBox(int X, int Y, int W, int H) : Fl_Widget(X, Y, W, H) {}

  void set(layout::Mnemonic content, std::vector<layout::Line> lines, bool centred, int top) {
    text_ = std::move(content.text);
    // A CR or LF that does not break a line shows as a blank.
    std::replace_if(text_.begin(), text_.end(), [](char c) { return c == '\r' || c == '\n'; },
                    ' ');
    underlined_ = std::move(content.underlined);
    lines_ = std::move(lines);
    centred_ = centred;
    top_ = top;
  }
  void shortcut_target(Fl_Widget* w) { target_ = w; }
  bool drawn() const { return drawn_; }

 protected:
  void draw() override { fence().run([&] { draw_lines(); }); }

  int handle(int event) override {
    int used = 0;
    fence().run([&] { used = handle_shortcut(event); });
    return used;
  }

 private:
  // Only what falls inside the box is drawn: a line far wider, or a text
  // far taller, than the screen would otherwise be drawn beyond the 16-bit
  // coordinates of X and come out garbled or not at all.
  void draw_lines() {
    fl_push_clip(x(), y(), w(), h());
    fl_font(kFont, kSize);
    fl_color(active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
    const int lineHeight = fl_height();
    const int ascent = lineHeight - fl_descent();
    int top = y() + top_;
    for (const auto& l : lines_) {
      if (fl_not_clipped(x(), top, w(), lineHeight)) draw_line(l, top + ascent);
      top += lineHeight;
    }
    fl_pop_clip();
    drawn_ = true;
  }

  void draw_line(layout::Line l, int baseline) {
    const std::string_view text = text_;
    const int width = text_width(text.substr(l.begin, l.end - l.begin));
    const int left = centred_ ? x() + (w() - width) / 2 : x();
    const layout::Span shown = layout::visible_span(text, l, left, x(), x() + w(), text_width);
    draw_text(text.substr(shown.begin, shown.end - shown.begin), shown.left, baseline);
    for (std::size_t u : underlined_) {
      if (u < shown.begin || u >= shown.end) continue;
      const int ux = shown.left + text_width(text.substr(shown.begin, u - shown.begin));
      const std::size_t len = utf8_char_length(static_cast<unsigned char>(text[u]));
      const int uw = text_width(text.substr(u, len));
      fl_xyline(ux, baseline + 1, ux + uw - 1);
    }
  }

  int handle_shortcut(int event) {
    if (event != FL_SHORTCUT || !target_ || underlined_.empty() || !Fl::event_state(FL_ALT))
      return 0;
    const unsigned char c = static_cast<unsigned char>(text_[underlined_.front()]);
    if (Fl::event_key() != std::tolower(c)) return 0;
    target_->take_focus();
    return 1;
  }

  std::string text_;
  std::vector<std::size_t> underlined_;
  std::vector<layout::Line> lines_;
  bool centred_ = false;
  int top_ = 0;
  Fl_Widget* target_ = nullptr;
  bool drawn_ = false;
};

// Lines of `text` wrapped at `width` in the window font.
std::vector<layout::Line> wrap_text(std::string_view text, int width, bool breakWords) {
  fl_font(kFont, kSize);
  return layout::wrap(text, width, text_width, breakWords);
}

int widest(std::string_view text, const std::vector<layout::Line>& lines) {
  int w = 0;
  for (const auto& l : lines) w = std::max(w, text_width(text.substr(l.begin, l.end - l.begin)));
  return w;
}

// Lines of `content` at (X, Y), `W` wide, as tall as they are, or `maxH`
// tall with a scroll bar when they are taller. Gives the size taken.
struct Size {
  int w;
  int h;
};
Size add_text_area(int X, int Y, int W, int maxH, layout::Mnemonic content,
                   std::vector<layout::Line> lines) {
  const int lineHeight = fl_height();
  const int textH = lineHeight * static_cast<int>(lines.size());
  if (textH <= maxH) {
    auto* box = new TextBox(X, Y, W, textH);
    box->set(std::move(content), std::move(lines), false, 0);
    return {W, textH};
  }
  const int viewH = std::max(lineHeight, maxH - maxH % lineHeight);  // whole lines
  auto* scroll = new Fl_Scroll(X, Y, W + Fl::scrollbar_size(), viewH);
  scroll->type(Fl_Scroll::VERTICAL);
  scroll->box(FL_NO_BOX);
  auto* box = new TextBox(X, Y, W, textH);
  box->set(std::move(content), std::move(lines), false, 0);
  scroll->end();
  return {scroll->w(), viewH};
}

// The room on the primary screen for a window that must be seen whole: its
// work area, less the window manager's frame.
struct Room {
  int w;
  int h;
};
Room room_on_screen() {
  constexpr int kFrame = 48;  // a title bar and borders, generously
  int sx, sy, sw, sh;
  Fl::screen_work_area(sx, sy, sw, sh, 0);
  return {std::max(0, sw - kFrame), std::max(0, sh - kFrame)};
}

// Centres a window that fits on the primary screen's work area.
void show_on_screen(Fl_Window& win) {
  int sx, sy, sw, sh;
  Fl::screen_work_area(sx, sy, sw, sh, 0);
  win.position(sx + (sw - win.w()) / 2, sy + (sh - win.h()) / 2);
  win.set_modal();
  win.show();
}

// Centres the window on the primary screen, also when it is wider than the
// screen (the toolkit alone would pull it back onto the screen).
void show_centred(Fl_Window& win) {
  int sx, sy, sw, sh;
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  const int X = sx + (sw - win.w()) / 2;
  const int Y = sy + (sh - win.h()) / 2;
  win.position(X, Y);
  win.show();
  XMoveWindow(fl_display, fl_xid(&win), X, Y);
}

// Asks the window manager for a title bar with no close button or menu.
void title_only(Fl_Window& win) {
  struct {
    unsigned long flags, functions, decorations;
    long inputMode;
    unsigned long status;
  } hints = {1 | 2, 1 << 2 /* move */, (1 << 1) | (1 << 3) /* border, title */, 0, 0};
  Atom a = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(fl_display, fl_xid(&win), a, a, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&hints), 5);
}

// Sleeps until `seconds` have passed; no window message is handled meanwhile.
void sleep_seconds(int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0));
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

void hide_window_of(Fl_Widget* w, void*) {
  fence().run([&] { w->window()->hide(); });
}

// Runs the window's events until it is hidden, or until something that the
// toolkit called has failed.
void run_until_hidden(Fl_Window& win) {
  show_on_screen(win);
  while (win.shown() && !fence().tripped()) Fl::wait();
  win.hide();
}

Fl_Button* plain_button(int X, int Y, int W, int H, const std::string& label,
                        Fl_Callback* cb, void* data) {
  auto* b = new Fl_Button(X, Y, W, H);
  b->copy_label(label.c_str());
  b->labeltype(kPlainLabel);
  b->callback(cb, data);
  return b;
}

// Programs started to show the error log; reaped when the dialog closes.
std::vector<pid_t>& viewers() {
  static std::vector<pid_t> pids;
  return pids;
}

// Opens the file in the desktop's editor for its type, as a program of its
// own session, with no shell in between.
void spawn_editor(const std::string& file) {
  const std::string path = std::filesystem::absolute(file).string();
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_init(&attr);
  // The editor gets the signals as they normally are: this process ignores
  // SIGPIPE, and an ignored signal would pass on to it.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  const bool started = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ) == 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return fl_beep();
  viewers().push_back(pid);
}

void open_in_editor(Fl_Widget*, void* data) {
  fence().run([&] { spawn_editor(*static_cast<std::string*>(data)); });
}

void reap_viewers() {
  auto& v = viewers();
  v.erase(std::remove_if(v.begin(), v.end(), [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; }),
          v.end());
}

// "&" shows as itself in a button label.
std::string literal_ampersands(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

class FltkGui : public Gui {
 public:
  FltkGui() { Fl::set_labeltype(kPlainLabel, draw_plain_label, measure_plain_label); }

  void msg_wait(const std::string& text, const std::string& title, int seconds) override {
    const int W = message_window_width(text);
    const int H = kMessageWindowHeight;
    Fl_Window win(W, H);
    win.copy_label(title.c_str());
    auto* box = new TextBox(0, 0, W, H);
    win.end();

    layout::Mnemonic content = layout::strip_mnemonics(text);
    fl_font(kFont, kSize);
    const int lineHeight = fl_height();
    auto lines = wrap_text(content.text, W, false);
    if (message_drawn_wrapped(H, lineHeight, lines.size())) {
      const int top = message_block_top(H, lineHeight * static_cast<int>(lines.size()));
      box->set(std::move(content), std::move(lines), true, top);
    } else {
      const layout::Line whole{0, content.text.size()};
      box->set(std::move(content), {whole}, true, message_block_top(H, lineHeight));
    }

    win.set_modal();
    show_centred(win);
    title_only(win);
    // Drawn once, then the run sleeps with the window on the screen.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!box->drawn() && !fence().tripped() && std::chrono::steady_clock::now() < limit)
      Fl::wait(0.05);
    if (!fence().tripped()) {
      Fl::flush();
      XSync(fl_display, False);
      sleep_seconds(seconds);
    }
    win.hide();
    Fl::check();
    fence().rethrow();
  }

  // The box wraps its text at 600 pixels, or narrower on a narrow screen,
  // and never grows taller than the screen: a longer text scrolls above the
  // OK button.
  void msg_info(const std::string& text) override {
    constexpr int kIcon = 50, kButtonW = 90, kButtonH = 28, kMinWrap = 100;
    const Room room = room_on_screen();
    const int textX = kPad + kIcon + 2 * kPad;
    const int wrapW = std::clamp(room.w - textX - Fl::scrollbar_size() - kPad, kMinWrap,
                                 kInfoTextWidth);
    auto lines = wrap_text(text, wrapW, true);
    const int textW = widest(text, lines);
    const int maxTextH = room.h - (kPad + 2 * kPad + kButtonH + kPad);

    Fl_Window win(240, 100);
    win.copy_label("Information");
    auto* icon = new Fl_Box(kPad, kPad, kIcon, kIcon, "i");
    icon->box(FL_THIN_UP_BOX);
    icon->labelfont(FL_TIMES_BOLD);
    icon->labelsize(34);
    icon->color(FL_WHITE);
    icon->labelcolor(FL_BLUE);
    const int textH = fl_height() * static_cast<int>(lines.size());
    const int top = kPad + std::max(0, (kIcon - textH) / 2);
    const Size area = add_text_area(textX, top, textW, maxTextH, {text, {}}, std::move(lines));
    const int bodyH = std::max(kIcon, top - kPad + area.h);
    const int W = std::max(textX + area.w + kPad, 240);
    const int H = kPad + bodyH + 2 * kPad + kButtonH + kPad;
    auto* ok = new Fl_Return_Button((W - kButtonW) / 2, H - kPad - kButtonH, kButtonW, kButtonH);
    ok->label("OK");
    ok->callback(hide_window_of);
    win.end();
    win.size(W, H);
    run_until_hidden(win);
    fence().rethrow();
  }

  void error_dialog(const std::string& summary, const std::string& stack,
                    const std::string& logPath) override {
    constexpr int W = 600, kListH = 180, kButtonH = 28;
    fl_font(kFont, kSize);
    const int lineHeight = fl_height();
    std::string log = logPath;
    const std::string seeCaption =
        "See " + literal_ampersands(std::filesystem::path(logPath).filename().string()) + " file";
    const int seeW = text_width(seeCaption) + 40;

    Fl_Window win(W, 100);
    win.copy_label("Error");
    int y = kPad;
    // A long summary scrolls, so that the buttons stay on the screen.
    const int othersH = kPad + lineHeight + 2 + kListH + kPad + kButtonH + kPad;
    const int summaryW = W - 2 * kPad - Fl::scrollbar_size();
    auto summaryLines = wrap_text(summary, summaryW, true);
    y += add_text_area(kPad, y, summaryW, room_on_screen().h - kPad - othersH, {summary, {}},
                       std::move(summaryLines))
             .h;
    y += kPad;

    layout::Mnemonic caption = layout::strip_mnemonics("&Stack List");
    auto* label = new TextBox(kPad, y, W - 2 * kPad, lineHeight);
    label->set(caption, {{0, caption.text.size()}}, false, 0);
    y += lineHeight + 2;
    auto* list = new Fl_Hold_Browser(kPad, y, W - 2 * kPad, kListH);
    list->format_char(0);  // lines as they stand, no "@" formatting
    list->textfont(kFont);
    list->textsize(kSize);
    for (std::size_t p = 0, e; p < stack.size(); p = e + 1) {
      e = std::min(stack.find('\n', p), stack.size());
      if (e > p) list->add(stack.substr(p, e - p).c_str());
    }
    label->shortcut_target(list);
    y += kListH + kPad;

    plain_button(W - kPad - 90, y, 90, kButtonH, "&Quit", hide_window_of, nullptr);
    plain_button(W - 2 * kPad - 90 - seeW, y, seeW, kButtonH, seeCaption, open_in_editor, &log);
    win.end();
    win.size(W, y + kButtonH + kPad);
    run_until_hidden(win);
    reap_viewers();
    fence().rethrow();
  }
};

// ---------------------------------------------------- opening the display --

// The opening of the display, shared between the caller and the thread that
// opens it; whichever of the two is last lets it go.
struct Opening {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;       // the opener has finished
  bool opened = false;     // ... with the display open for the toolkit
  bool abandoned = false;  // the caller went on without it
};

void open_for_toolkit(const std::shared_ptr<Opening>& o) {
  // Xlib has no time-out of its own: a server that takes the connection and
  // never answers keeps XOpenDisplay, and every request after it, waiting.
  Display* d = XOpenDisplay(nullptr);
  {
    std::lock_guard lock(o->m);
    if (d && o->abandoned) {
      XCloseDisplay(d);
      return;
    }
  }
  if (d) fl_open_display(d);  // asks the server a few things in turn
  std::lock_guard lock(o->m);
  o->done = true;
  o->opened = d != nullptr;
  o->cv.notify_all();
}

// True when the display is open for the toolkit within `deadline`.
bool open_display(std::chrono::milliseconds deadline) {
  if (fl_display) return true;
  // Opened on a thread of its own, so that a display that never answers is
  // given up after `deadline`. That thread is then left waiting until the
  // process ends (the module is never unloaded); the run does not use the
  // toolkit again.
  auto o = std::make_shared<Opening>();
  try {
    std::thread(open_for_toolkit, o).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock lock(o->m);
  if (!o->cv.wait_for(lock, deadline, [&] { return o->done; })) {
    o->abandoned = true;
    return false;
  }
  return o->opened;
}

// ------------------------------------------------------ the module's table --

std::unique_ptr<FltkGui>& windows() {
  static std::unique_ptr<FltkGui> g;
  return g;
}

std::string text_of(VxGuiText t) { return std::string(t.data, t.size); }

// Runs one window; nothing that it raises leaves the module.
template <class F>
int shown(F&& f) noexcept {
  try {
    if (!windows()) return 0;
    f(*windows());
    return 1;
  } catch (...) {
    return 0;
  }
}

int module_open_display(int deadlineMs) {
  try {
    if (!open_display(std::chrono::milliseconds(deadlineMs))) return 0;
    if (!windows()) windows() = std::make_unique<FltkGui>();
    return 1;
  } catch (...) {
    return 0;
  }
}

int module_msg_wait(VxGuiText text, VxGuiText title, int seconds) {
  return shown([&](Gui& g) { g.msg_wait(text_of(text), text_of(title), seconds); });
}

int module_msg_info(VxGuiText text) {
  return shown([&](Gui& g) { g.msg_info(text_of(text)); });
}

int module_error_dialog(VxGuiText summary, VxGuiText stack, VxGuiText logPath) {
  return shown(
      [&](Gui& g) { g.error_dialog(text_of(summary), text_of(stack), text_of(logPath)); });
}

}  // namespace
}  // namespace vx

extern "C" __attribute__((visibility("default"))) const VxGuiModule* vx_gui_module() {
  static const VxGuiModule table = {vx::kGuiModuleVersion, vx::module_open_display,
                                    vx::module_msg_wait, vx::module_msg_info,
                                    vx::module_error_dialog};
  return &table;
}
