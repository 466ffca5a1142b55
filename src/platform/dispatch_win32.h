// Windows: the end of the run's use of OLE.
#pragma once

namespace vx {

// Undoes the OLE initialisation of the first creation, only if it succeeded.
// Called once, after MAIN has released every automation object.
void ole_end();

}  // namespace vx
