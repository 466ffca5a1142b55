// The running process as start-up and the error handler both see it: the
// executable it was started from and the time it has run.
#pragma once

#include <string>

namespace vx {

// Platform: the executable's full path.
std::u16string executable_path();

// Milliseconds since the process started.
long long run_milliseconds();

}  // namespace vx
