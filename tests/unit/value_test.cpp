#include <gtest/gtest.h>

#include "platform/value.h"

TEST(Smoke, Builds) { EXPECT_TRUE(vx::EMPTY(vx::Value())); }
