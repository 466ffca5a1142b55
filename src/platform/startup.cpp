#include "startup.h"

#include <chrono>

#include "errorsys.h"

namespace vx {
namespace {
const auto g_start = std::chrono::steady_clock::now();
}

long long run_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - g_start)
      .count();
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
