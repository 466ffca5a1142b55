// The built-in messaging component: "CDO.Configuration" and "CDO.Message".
#pragma once

namespace vx::messaging {

// Registers the component's classes with the automation registry.
void register_components();

}  // namespace vx::messaging
