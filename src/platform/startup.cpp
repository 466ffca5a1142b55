#include "startup.h"

#include "errorsys.h"
#include "text.h"

namespace vx {

std::u16string instance_name(const std::u16string& exePath) {
  size_t slash = exePath.find_last_of(u"\\/");
  std::u16string name = slash == std::u16string::npos ? exePath : exePath.substr(slash + 1);
  size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  size_t b = name.find_first_not_of(u' ');
  size_t e = name.find_last_not_of(u' ');
  return ascii_upper(b == std::u16string::npos ? std::u16string() : name.substr(b, e - b + 1));
}

int run_main(MainProc main, const Args& args) {
  try {
    main(args);
    return 0;
  } catch (const RuntimeError& e) {
    return default_error_handler(*e.error());
  } catch (const std::exception& e) {
    return default_error_handler(*error_from_exception(e));
  }
}

}  // namespace vx
