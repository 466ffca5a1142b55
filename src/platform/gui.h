// The GUI calls the program makes: the self-closing message window, the
// information box, and the default error handler's dialog. gui.cpp holds
// the message window's rules, which the windows of every platform share
// (the POSIX windows module included); gui_calls.cpp the rest: the GUI in
// force, the text and fallback GUIs of the platform halves, and the calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vx {

struct ErrorObject;

// An exception raised while a window is up (in code that the window system
// calls back) closes that window and is raised again by the call that
// showed it, once the window system's frames are left.
class Gui {
 public:
  virtual ~Gui() = default;
  // A modal window titled `title` showing `text`, gone after `seconds`.
  virtual void msg_wait(const std::string& text, const std::string& title, int seconds) = 0;
  // An information box titled "Information" with one OK button; blocks.
  virtual void msg_info(const std::string& text) = 0;
  // The default error handler's dialog: `summary` names the error, `stack`
  // lists the call levels. Offers "&Quit" and "See <log> file"; returns when
  // the dialog is closed.
  virtual void error_dialog(const std::string& summary, const std::string& stack,
                            const std::string& logPath) = 0;
};

// The platform's own windows (FLTK or stderr on POSIX, Win32 on Windows).
Gui& platform_gui();

// For the platform halves: every report as one block of text,
// "[title]\ntext\n", handed to `write` (stderr, a debugger's output).
class TextGui : public Gui {
 public:
  using Write = void (*)(const std::string& block);
  explicit TextGui(Write write) : write_(write) {}
  void msg_wait(const std::string& text, const std::string& title, int seconds) override;
  void msg_info(const std::string& text) override;
  void error_dialog(const std::string& summary, const std::string& stack,
                    const std::string& logPath) override;

 private:
  Write write_;
};

// For the platform halves: shows through `windows`; a report whose window
// fails is made through `fallback` instead, and the run goes on.
class FallbackGui : public Gui {
 public:
  FallbackGui(Gui& windows, Gui& fallback) : windows_(windows), fallback_(fallback) {}
  void msg_wait(const std::string& text, const std::string& title, int seconds) override;
  void msg_info(const std::string& text) override;
  void error_dialog(const std::string& summary, const std::string& stack,
                    const std::string& logPath) override;

 private:
  Gui& windows_;
  Gui& fallback_;
};

// The GUI in force: the platform's unless a test has put another in place.
Gui& gui();
Gui* set_gui(Gui* g);  // nullptr: back to the platform's

// The self-closing message window, as every platform lays it out.
//
// Its width in pixels: Int((L + 4) * 7.9), L the text's length in UTF-16
// code units, however much wider than the screen, up to the largest window
// that X and Win32 window messages can place and size (coordinates of 16
// bits): 32767.
int message_window_width(std::string_view utf8);
constexpr int kMaxWindowExtent = 32767;
// Its text is drawn word-wrapped only when two lines fit the client height
// and wrapping gives more than one line; otherwise on one line.
bool message_drawn_wrapped(int clientHeight, int lineHeight, std::size_t wrappedLines);
// Top of its block of lines, `blockHeight` high: centred vertically, never
// above the top.
int message_block_top(int clientHeight, int blockHeight);

// The calls as the program names them.
void MSGWAIT(const std::string& text, const std::string& title, int seconds);
void MSGINFO(const std::string& text);

}  // namespace vx
