// Windows: automation objects are COM objects (objects_win32.cpp), and the
// run's use of OLE ends.
#pragma once

namespace vx {

// Undoes the OLE initialisation of the first creation, only if it succeeded.
// Called once, after MAIN has released every automation object.
void ole_end();

}  // namespace vx
