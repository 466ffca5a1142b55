// POSIX: argv is already split by the caller, in the character set of the
// caller's locale. The messaging component is built in and wired in here.
#include "entry_posix.h"

#include "messaging/components.h"
#include "platform/cmdline.h"
#include "platform/text_posix.h"

namespace vx {

int run_program(int argc, char** argv, MainProc main) {
  prepare_process();
  if (instance_object_exists(instance_name(executable_path()))) return 0;
  messaging::register_components();
  // The words die here: with 10,000 recipients they hold some 450 KB.
  const Args args = make_args(argument_words(argc, argv));
  return run_main(main, args);
}

}  // namespace vx
