/*
 * The factory in force is kept in one Seam, which is handed the platform's own factory on every
 * lookup.
 */
#include "object_factory.h"

#include "seam.h"

namespace vx {
namespace {
Seam<ObjectFactory> g_factory;
}

ObjectFactory& object_factory() { return g_factory.get(platform_object_factory()); }
ObjectFactory* set_object_factory(ObjectFactory* f) { return g_factory.set(f); }

}  // namespace vx
