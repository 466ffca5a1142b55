// Windows: the failure window, the information box and the error dialog.
// The only file of the program that makes Win32 windows.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "gui.h"
#include "gui_fence.h"
#include "wide_win32.h"

namespace vx {
namespace {

// A dialog template built in memory: the header, then its controls.
class DialogTemplate {
 public:
  DialogTemplate(DWORD style, int cx, int cy, std::wstring_view title,
                 std::wstring_view font = {}, WORD points = 0) {
    dword(style | (font.empty() ? 0 : DS_SETFONT));
    dword(0);        // extended style
    w_.push_back(0); // number of controls, counted by control()
    w_.push_back(0);
    w_.push_back(0);
    w_.push_back(clamp_unit(cx));
    w_.push_back(clamp_unit(cy));
    w_.push_back(0);  // no menu
    w_.push_back(0);  // the dialog class
    str(title);
    if (!font.empty()) {
      w_.push_back(points);
      str(font);
    }
  }

  // One control of a predefined class (0x80 button, 0x82 static, 0x83 list).
  void control(DWORD style, int x, int y, int cx, int cy, WORD id, WORD cls,
               std::wstring_view text) {
    if (w_.size() % 2) w_.push_back(0);  // controls start on a DWORD boundary
    dword(style | WS_CHILD | WS_VISIBLE);
    dword(0);
    for (int v : {x, y, cx, cy}) w_.push_back(clamp_unit(v));
    w_.push_back(id);
    w_.push_back(0xFFFF);
    w_.push_back(cls);
    str(text);
    w_.push_back(0);  // no creation data
    ++w_[4];
  }

  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(w_.data()); }

 private:
  static WORD clamp_unit(int v) { return static_cast<WORD>(std::clamp(v, -32768, 32767)); }
  void dword(DWORD d) {
    w_.push_back(LOWORD(d));
    w_.push_back(HIWORD(d));
  }
  void str(std::wstring_view s) {
    w_.insert(w_.end(), s.begin(), s.end());
    w_.push_back(0);
  }
  std::vector<WORD> w_;
};

constexpr WORD kButton = 0x80, kStatic = 0x82, kListBox = 0x83;

// Our dialog procedures run inside this fence: an exception never unwinds
// through the system's frames. It ends the dialog, and the call that showed
// the dialog raises it again once the system has returned.
GuiFence& fence() {
  static GuiFence f;
  return f;
}

using DialogBody = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

template <DialogBody body>
INT_PTR CALLBACK fenced(HWND h, UINT m, WPARAM wp, LPARAM l) {
  INT_PTR result = FALSE;
  if (!fence().tripped() && fence().run([&] { result = body(h, m, wp, l); })) return result;
  EndDialog(h, 0);
  return FALSE;  // the system's own handling, while the dialog ends
}

// Shows a dialog from its template with a fenced procedure; raises what the
// procedure raised once the dialog is gone.
void show_dialog(const DLGTEMPLATE* t, DLGPROC proc, void* data) {
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t, nullptr, proc,
                          reinterpret_cast<LPARAM>(data));
  fence().rethrow();
}

void centre_on_primary_screen(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  int w = r.right - r.left, ht = r.bottom - r.top;
  int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - ht) / 2;
  SetWindowPos(h, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void process_pending_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// --- The information box -------------------------------------------------

// The system's message box grows with its text, on some systems past the
// screen's height, its OK button then out of sight. Once the box has laid
// itself out, a box taller than the work area is made to fit it: its text is
// cut at the bottom, and the controls below the text move up with the box's
// lower edge.
void fit_box_to_work_area(HWND box) {
  wchar_t cls[16];
  if (!GetClassNameW(box, cls, 16) || std::wstring_view(cls) != L"#32770") return;
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  if (!GetMonitorInfoW(MonitorFromWindow(box, MONITOR_DEFAULTTOPRIMARY), &screen)) return;
  const RECT work = screen.rcWork;
  RECT r;
  GetWindowRect(box, &r);
  const int excess = (r.bottom - r.top) - (work.bottom - work.top);
  if (excess <= 0) return;

  // The text is the tallest control; every control below its top moves up,
  // and the text itself loses the excess at its bottom.
  struct Controls {
    HWND text = nullptr;
    int textHeight = 0;
    std::vector<HWND> all;
  } c;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        auto* c = reinterpret_cast<Controls*>(data);
        RECT cr;
        GetWindowRect(child, &cr);
        c->all.push_back(child);
        if (cr.bottom - cr.top > c->textHeight) {
          c->text = child;
          c->textHeight = cr.bottom - cr.top;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&c));
  if (!c.text) return;
  auto client_rect = [box](HWND child) {
    RECT cr;
    GetWindowRect(child, &cr);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&cr), 2);
    return cr;
  };
  const RECT text = client_rect(c.text);
  const int textBottom = text.bottom - excess;
  auto move_up = [](HWND child, const RECT& cr, int by) {
    SetWindowPos(child, nullptr, cr.left, cr.top - by, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  for (HWND child : c.all) {
    const RECT cr = client_rect(child);
    if (child == c.text)
      SetWindowPos(child, nullptr, 0, 0, cr.right - cr.left, c.textHeight - excess,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    else if (cr.top >= text.bottom)  // below the text (the button): up with the box's edge
      move_up(child, cr, excess);
    else if (cr.bottom > textBottom)  // beside it (the icon): never below what is left of it
      move_up(child, cr, cr.bottom - textBottom);
  }
  SetWindowPos(box, nullptr, r.left, work.top, r.right - r.left, work.bottom - work.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// Sees each message that a window of this thread has handled.
LRESULT CALLBACK box_hook(int code, WPARAM wp, LPARAM lp) {
  const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(lp);
  if (code == HC_ACTION && m->message == WM_INITDIALOG)
    fence().run([&] { fit_box_to_work_area(m->hwnd); });
  return CallNextHookEx(nullptr, code, wp, lp);
}

// --- The self-closing message window -----------------------------------

struct WaitWindow {
  std::wstring text;
  int seconds;
};

constexpr UINT kStartWait = WM_APP + 1;

// Word-wrapped (CR LF breaking lines too), each line centred and the block
// placed as gui.h says, or on a single line centred both ways.
// "&" marks a mnemonic.
void draw_wait_text(HWND h, HDC dc, const std::wstring& text) {
  RECT client;
  GetClientRect(h, &client);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  SetBkMode(dc, TRANSPARENT);
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  const int height = client.bottom - client.top;

  RECT single = client;
  DrawTextW(dc, text.c_str(), -1, &single, DT_CALCRECT | DT_SINGLELINE);
  RECT wrapped = client;
  DrawTextW(dc, text.c_str(), -1, &wrapped, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
  const int singleH = single.bottom - single.top, wrappedH = wrapped.bottom - wrapped.top;

  // Every line of the wrapped text is as high as the single line.
  const std::size_t wrappedLines = singleH > 0 ? static_cast<std::size_t>(wrappedH / singleH) : 0;

  RECT r = client;
  if (message_drawn_wrapped(height, tm.tmHeight, wrappedLines)) {
    r.top = client.top + message_block_top(height, wrappedH);
    DrawTextW(dc, text.c_str(), -1, &r, DT_WORDBREAK | DT_CENTER);
  } else {
    DrawTextW(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  }
  if (old) SelectObject(dc, old);
}

// The wait: no window message is handled meanwhile, and the processor
// sleeps.
void wait_without_messages(int seconds) {
  const ULONGLONG span = seconds > 0 ? static_cast<ULONGLONG>(seconds) * 1000 : 0;
  const ULONGLONG start = GetTickCount64();
  for (ULONGLONG done; (done = GetTickCount64() - start) < span;)
    Sleep(static_cast<DWORD>(span - done));
}

INT_PTR wait_proc(HWND h, UINT m, WPARAM, LPARAM l) {
  auto* w = reinterpret_cast<WaitWindow*>(GetWindowLongPtrW(h, DWLP_USER));
  switch (m) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(h, DWLP_USER, l);
      centre_on_primary_screen(h);
      PostMessageW(h, kStartWait, 0, 0);  // comes before the first paint
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (w) draw_wait_text(h, dc, w->text);
      EndPaint(h, &ps);
      return TRUE;
    }
    case kStartWait:
      UpdateWindow(h);  // the one painting
      wait_without_messages(w ? w->seconds : 0);
      EndDialog(h, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

// --- The error dialog ----------------------------------------------------

struct ErrorDialog {
  std::wstring stack;
  std::wstring logPath;
};

constexpr WORD kStackList = 100, kSeeLog = 101;

INT_PTR error_proc(HWND h, UINT m, WPARAM wp, LPARAM l) {
  auto* d = reinterpret_cast<ErrorDialog*>(GetWindowLongPtrW(h, DWLP_USER));
  switch (m) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(h, DWLP_USER, l);
      d = reinterpret_cast<ErrorDialog*>(l);
      HWND list = GetDlgItem(h, kStackList);
      size_t start = 0;
      while (start < d->stack.size()) {
        size_t end = d->stack.find(L'\n', start);
        if (end == std::wstring::npos) end = d->stack.size();
        std::wstring line = d->stack.substr(start, end - start);
        if (!line.empty())
          SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        start = end + 1;
      }
      centre_on_primary_screen(h);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
        case IDCANCEL:
          EndDialog(h, LOWORD(wp));
          return TRUE;
        case kSeeLog: {
          wchar_t full[MAX_PATH * 4];
          DWORD n = GetFullPathNameW(d->logPath.c_str(), MAX_PATH * 4, full, nullptr);
          std::wstring path = n > 0 && n < MAX_PATH * 4 ? full : d->logPath;
          std::wstring quoted = L"\"" + path + L"\"";
          ShellExecuteW(h, L"open", L"notepad.exe", quoted.c_str(), nullptr, SW_SHOWNORMAL);
          return TRUE;  // the dialog stays
        }
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(h, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

class Win32Gui : public Gui {
 public:
  void msg_wait(const std::string& text, const std::string& title, int seconds) override {
    // 60 pixels high, Int((L + 4) * 7.9) wide, in dialog units of the
    // system's dialog base units.
    const int64_t widthPx = message_window_width(text);
    const int heightPx = 60;
    const LONG base = GetDialogBaseUnits();
    const int baseX = std::max(1, static_cast<int>(LOWORD(base)));
    const int baseY = std::max(1, static_cast<int>(HIWORD(base)));
    // The whole window, frame included, never wider than the largest
    // window there can be (the dialog units come back as pixels rounded).
    const DWORD style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | WS_VISIBLE;
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    const int64_t maxClient = kMaxWindowExtent - (frame.right - frame.left);
    const int cx =
        static_cast<int>(std::min<int64_t>(4 * widthPx / baseX + 1, 4 * maxClient / baseX));
    const int cy = 8 * heightPx / baseY + 1;
    DialogTemplate t(style, cx, cy, wide(title));
    WaitWindow w{wide(text), seconds};
    show_dialog(t.get(), fenced<wait_proc>, &w);
    process_pending_messages();
  }

  void msg_info(const std::string& text) override {
    const std::wstring w = wide(text);
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROCRET, box_hook, nullptr, GetCurrentThreadId());
    MessageBoxExW(GetActiveWindow(), w.c_str(), L"Information", MB_OK | MB_ICONINFORMATION, 0);
    if (hook) UnhookWindowsHookEx(hook);
    fence().rethrow();
  }

  void error_dialog(const std::string& summary, const std::string& stack,
                    const std::string& logPath) override {
    const std::wstring log = wide(logPath);
    std::wstring logName = log.substr(log.find_last_of(L"\\/") + 1);
    DialogTemplate t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, 320, 172,
                     L"Error", L"MS Shell Dlg", 8);
    t.control(SS_LEFT | SS_NOPREFIX, 7, 7, 306, 26, 0xFFFF, kStatic, wide(summary));
    t.control(SS_LEFT, 7, 36, 120, 9, 0xFFFF, kStatic, L"&Stack List");
    t.control(LBS_NOINTEGRALHEIGHT | LBS_NOTIFY | WS_VSCROLL | WS_HSCROLL | WS_BORDER | WS_TABSTOP,
              7, 46, 306, 96, kStackList, kListBox, L"");
    t.control(BS_DEFPUSHBUTTON | WS_TABSTOP, 7, 150, 60, 14, IDOK, kButton, L"&Quit");
    t.control(BS_PUSHBUTTON | WS_TABSTOP, 73, 150, 120, 14, kSeeLog, kButton,
              L"See " + logName + L" file");
    ErrorDialog d{wide(stack), log};
    show_dialog(t.get(), fenced<error_proc>, &d);
  }
};

}  // namespace

// A window that fails leaves its report in the debugger's output, the only
// text channel a program without a console has; the run goes on.
Gui& platform_gui() {
  static Win32Gui windows;
  static TextGui text([](const std::string& block) { OutputDebugStringW(wide(block).c_str()); });
  static FallbackGui shown(windows, text);
  return shown;
}

}  // namespace vx
