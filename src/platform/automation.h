// The automation bridge: CREATEOBJECT and messages to automation objects.
// One algorithm on every platform, over the Dispatch seam.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.h"
#include "error.h"
#include "value.h"

namespace vx {

// Creates an automation object from a ProgID (or "{CLSID}").
// Failure raises the creation error ("TOleAuto", 1001, -1).
Value CREATEOBJECT(const Value& progId);

// Sends a message to an automation object. A name with a leading underscore
// and at least one argument assigns the property named without it; any
// other name reads the property or calls the method of that name.
Value send(const Value& target, std::string_view name, std::vector<Value> args = {});

// Value <-> VARIANT, as the bridge converts them.
Variant to_variant(const Value& v);
Value from_variant(const Variant& v);

// The HRESULT of the latest creation, lookup or call (0 after a success).
HRESULT last_ole_error();

// The classes this run has created objects of: the ProgID as CREATEOBJECT
// was given it and how many objects, in the order of the first creation.
struct CreatedClass {
  std::string progId;
  int objects;
};
const std::vector<CreatedClass>& created_classes();

}  // namespace vx
