// POSIX entry: argv is already split by the caller.
#include <string>
#include <vector>

#include "messaging/components.h"
#include "platform/cmdline.h"
#include "platform/startup.h"
#include "platform/text.h"

vx::Value MAIN(const vx::Args& args);

int main(int argc, char** argv) {
  vx::prepare_process();
  if (vx::instance_object_exists(vx::instance_name(vx::executable_path()))) return 0;
  vx::messaging::register_components();
  std::vector<std::u16string> words;
  for (int i = 1; i < argc; ++i) words.push_back(vx::to_u16(argv[i]));
  return vx::run_main(MAIN, vx::make_args(words));
}
