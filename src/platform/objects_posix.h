// POSIX: the registry of in-process automation classes, by ProgID.
// The real object factory of the POSIX build creates objects from it; a
// ProgID that is not registered fails with CO_E_CLASSSTRING, as an
// unregistered ProgID does on Windows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dispatch.h"

namespace vx {

using ClassMaker = std::function<std::shared_ptr<Dispatch>()>;

// Registers (or replaces) the class behind a ProgID. ProgIDs compare
// without regard to ASCII letter case, as on Windows.
void register_class(const std::u16string& progId, ClassMaker make);

}  // namespace vx
