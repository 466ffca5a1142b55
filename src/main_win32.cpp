// The Windows program's entry: a GUI-subsystem program, so no console
// window is ever made.
#include <windows.h>

#include "entry_win32.h"
#include "velorix_mail.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return vx::run_program(MAIN); }
