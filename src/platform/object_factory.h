// Where automation objects come from: a ProgID (or a "{CLSID}" text) makes
// an object. Windows: COM. POSIX: the registry of built-in classes
// (objects_posix.h).
#pragma once

#include <memory>
#include <string>

#include "dispatch.h"

namespace vx {

class ObjectFactory {
 public:
  virtual ~ObjectFactory() = default;
  virtual HRESULT Create(const std::u16string& progId,
                         std::shared_ptr<Dispatch>* out) = 0;
};

// The platform's own factory.
ObjectFactory& platform_object_factory();

// The factory in force for this run (the platform's real one unless a test
// has put another in place). Never null.
ObjectFactory& object_factory();
// Puts a factory in force; returns the one that was. Pass nullptr to go
// back to the platform's own.
ObjectFactory* set_object_factory(ObjectFactory* f);

}  // namespace vx
