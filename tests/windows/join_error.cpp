// Test helper: runs MAIN with an argument list that no command line can
// give (argument 7 absent, argument 13 "S"), so that the failure report's
// first join raises the error that only the default error handler takes.
#include <windows.h>

#include "platform/cmdline.h"
#include "platform/dispatch_win32.h"
#include "platform/startup.h"

vx::Value MAIN(const vx::Args& args);

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  vx::Args a;
  a[6] = vx::Value::text("me@x.es");
  a[13] = vx::Value::text("S");
  a[15] = vx::Value::text("smtp.x.es");
  a[16] = vx::Value::text("25");
  a[17] = vx::Value::text("0");
  a[18] = vx::Value::text("pw-secret");
  const int code = vx::run_main(MAIN, a);
  vx::ole_end();
  return code;
}
