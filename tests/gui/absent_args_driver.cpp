// Runs the program's MAIN the way the program's own entry does, but with
// arguments a command line cannot give: a word "--absent" leaves that
// argument absent while later ones are given. The end-to-end tests use it to
// reach the join error (argument 7 absent, argument 13 "S").
#include <cstring>

#include "messaging/components.h"
#include "platform/cmdline.h"
#include "platform/startup.h"

vx::Value MAIN(const vx::Args& args);

int main(int argc, char** argv) {
  vx::prepare_process();
  vx::messaging::register_components();
  vx::Args args;
  for (int n = 1; n < argc && n <= vx::kArgCount; ++n)
    if (std::strcmp(argv[n], "--absent") != 0) args[n] = vx::Value::text(argv[n]);
  return vx::run_main(MAIN, args);
}
