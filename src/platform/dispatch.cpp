/*
 * Keeps one optional factory override. object_factory prefers it over the platform's factory, and
 * set_object_factory returns the previous override so a caller can restore it.
 */
#include "dispatch.h"

namespace vx {
namespace {
ObjectFactory* g_override = nullptr;
}

ObjectFactory& object_factory() { return g_override ? *g_override : platform_object_factory(); }

ObjectFactory* set_object_factory(ObjectFactory* f) {
  ObjectFactory* old = g_override;
  g_override = f;
  return old;
}

}  // namespace vx
