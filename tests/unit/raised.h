// Runs a callable that must raise a runtime error; returns its error object.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/error.h"

namespace vxtest {

template <class F>
std::shared_ptr<vx::ErrorObject> raised(F f) {
  try {
    f();
  } catch (const vx::RuntimeError& e) {
    return e.error();
  }
  ADD_FAILURE() << "no runtime error";
  return std::make_shared<vx::ErrorObject>();
}

}  // namespace vxtest
