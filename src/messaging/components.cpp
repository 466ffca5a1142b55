/*
 * Makes CDO.Configuration and CDO.Message creatable by name through the automation registry.
 */
#include "components.h"

#include "configuration.h"
#include "message.h"
#include "platform/objects_posix.h"

namespace vx::messaging {

void register_components() {
  register_class(u"CDO.Configuration", make_configuration);
  register_class(u"CDO.Message", make_message);
}

}  // namespace vx::messaging
