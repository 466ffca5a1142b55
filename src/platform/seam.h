// A seam: the platform's own implementation unless a test has put another
// in place.
#pragma once

namespace vx {

template <class T>
class Seam {
 public:
  T& get(T& platform) const { return override_ ? *override_ : platform; }
  // Puts `t` in force (nullptr: back to the platform's); returns the one that was.
  T* set(T* t) {
    T* old = override_;
    override_ = t;
    return old;
  }

 private:
  T* override_ = nullptr;
};

}  // namespace vx
