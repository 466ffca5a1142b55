#include "components.h"

namespace vx::messaging {

void register_components() {}

}  // namespace vx::messaging
