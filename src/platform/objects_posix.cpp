// POSIX: automation objects come from the registry of built-in classes.
#include "objects_posix.h"

#include <map>

#include "object_factory.h"
#include "text.h"

namespace vx {
namespace {

// A function-local static, built on first use, keyed by ProgIDs in ASCII upper case.
std::map<std::u16string, ClassMaker>& classes() {
  static std::map<std::u16string, ClassMaker> m;
  return m;
}

class RegistryFactory : public ObjectFactory {
 public:
  HRESULT Create(const std::u16string& progId, std::shared_ptr<Dispatch>* out) override {
    out->reset();
    // Uppercased as register_class does, so any letter case of a registered ProgID finds its
    // maker.
    auto it = classes().find(ascii_upper(progId));
    if (it == classes().end()) return CO_E_CLASSSTRING_;
    *out = it->second();
    // A maker that returns null counts as out of memory.
    return *out ? S_OK_ : E_OUTOFMEMORY_;
  }
};

}  // namespace

void register_class(const std::u16string& progId, ClassMaker make) {
  // A later registration under the same ProgID, in any case, replaces the earlier maker.
  classes()[ascii_upper(progId)] = std::move(make);
}

ObjectFactory& platform_object_factory() {
  static RegistryFactory real;
  return real;
}

}  // namespace vx
