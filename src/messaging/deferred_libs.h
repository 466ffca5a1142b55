// Functions of a system library that are defined in the program and load
// the library only when first called: for libraries that something linked
// into the program refers to but a send never calls (deferred_libs.cpp).
#pragma once

#include <dlfcn.h>

#include <atomic>

namespace vx::messaging {

// A library loaded, by its usual name from the usual places, when one of
// its functions is first asked for.
class DeferredLibrary {
 public:
  constexpr explicit DeferredLibrary(const char* file) : file_(file) {}

  // The library's own function; null when the library or the function is
  // not there.
  void* function(const char* name) {
    void* h = handle_.load(std::memory_order_acquire);
    if (!h) {
      // Two first calls at once both open it; the loader counts both.
      h = dlopen(file_, RTLD_NOW | RTLD_LOCAL);
      if (!h) return nullptr;
      handle_.store(h, std::memory_order_release);
    }
    return dlsym(h, name);
  }

 private:
  const char* file_;
  std::atomic<void*> handle_{nullptr};
};

}  // namespace vx::messaging

#define VX_STRING_(x) #x
#define VX_STRING(x) VX_STRING_(x)  // after expanding x

// Defines the declared function `name` as the same function of `lib` (a
// DeferredLibrary) called with `args`; when `lib` cannot give it, `missing`
// (a statement) answers instead. A name that a header turns into another
// (a versioned one) is looked up as that.
#define VX_DEFERRED(lib, ret, name, params, args, missing)            \
  ret name params {                                                   \
    static std::atomic<void*> real{nullptr};                          \
    void* f = real.load(std::memory_order_acquire);                   \
    if (!f) {                                                         \
      f = (lib).function(VX_STRING(name));                            \
      if (!f) { missing; }                                            \
      real.store(f, std::memory_order_release);                       \
    }                                                                 \
    return reinterpret_cast<decltype(&name)>(f) args;                 \
  }
