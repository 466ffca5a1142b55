// Our code that a window system calls back (callbacks, drawing, window and
// dialog procedures) must never let an exception unwind through the window
// system's frames. Such code runs inside a fence, which keeps the first
// exception; the caller of the window system takes it once that call has
// returned.
#pragma once

#include <exception>
#include <utility>

namespace vx {

class GuiFence {
 public:
  // Runs `f`; false when it raised, and the exception is then kept.
  template <class F>
  bool run(F&& f) noexcept {
    try {
      std::forward<F>(f)();
      return true;
    } catch (...) {
      if (!kept_) kept_ = std::current_exception();
      return false;
    }
  }

  // True once an exception has been kept: the window in use should close.
  bool tripped() const noexcept { return kept_ != nullptr; }

  // Raises the kept exception, if any, and forgets it.
  void rethrow() {
    if (kept_) std::rethrow_exception(std::exchange(kept_, nullptr));
  }

 private:
  std::exception_ptr kept_;
};

}  // namespace vx
