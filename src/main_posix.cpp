// The POSIX program's entry.
#include "entry_posix.h"
#include "velorix_mail.h"

int main(int argc, char** argv) { return vx::run_program(argc, argv, MAIN); }
