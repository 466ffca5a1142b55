// Test helper: the program itself (its own entry, run_program()) with an
// argument list that no command line can give (argument 7 absent, argument
// 13 "S"), so that the failure report's first join raises the error that
// only the default error handler takes.
#include <windows.h>

#include "entry_win32.h"
#include "velorix_mail.h"

namespace {

vx::Value MAIN_with_join_error(const vx::Args&) {
  vx::Args a;
  a[6] = vx::Value::text("me@x.es");
  a[13] = vx::Value::text("S");
  a[15] = vx::Value::text("smtp.x.es");
  a[16] = vx::Value::text("25");
  a[17] = vx::Value::text("0");
  a[18] = vx::Value::text("pw-secret");
  return MAIN(a);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return vx::run_program(MAIN_with_join_error);
}
