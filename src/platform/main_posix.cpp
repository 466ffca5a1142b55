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
  // The words die here: with 10,000 recipients they hold some 450 KB.
  const vx::Args args = vx::make_args(vx::argument_words(argc, argv));
  return vx::run_main(MAIN, args);
}
