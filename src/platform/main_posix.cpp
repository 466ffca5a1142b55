// POSIX entry: argv is already split by the caller, in the character set
// of the caller's locale.
#include "messaging/components.h"
#include "platform/cmdline.h"
#include "platform/startup.h"
#include "platform/text_posix.h"

vx::Value MAIN(const vx::Args& args);

int main(int argc, char** argv) {
  vx::prepare_process();
  if (vx::instance_object_exists(vx::instance_name(vx::executable_path()))) return 0;
  vx::messaging::register_components();
  return vx::run_main(MAIN, vx::make_args(vx::argument_words(argc, argv)));
}
