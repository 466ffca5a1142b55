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
  const HandlerInForce errorsys(default_error_handler);
  try {
    main(args);
    return 0;
  } catch (const RunEnded& end) {
    return end.code;
  } catch (const RuntimeError& e) {
    // Errors that no raise handed to a handler (none should be) and the C++
    // library's own, such as running out of memory, reach the handler only
    // here, once MAIN is left.
    report_error(*e.error());
    return 1;
  } catch (const std::exception& e) {
    report_error(*error_from_exception(e));
    return 1;
  }
}

}  // namespace vx
