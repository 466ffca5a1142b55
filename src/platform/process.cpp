#include "process.h"

#include <chrono>

namespace vx {
namespace {
// Taken while the program is loaded, before any of its code runs.
const auto g_start = std::chrono::steady_clock::now();
}  // namespace

long long run_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - g_start)
      .count();
}

}  // namespace vx
