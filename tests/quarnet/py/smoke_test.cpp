/*
 * Pins quarnet::kVersion, so changing the version means changing this test.
 */
#include <gtest/gtest.h>

#include "quarnet/version.hpp"

TEST(Version, IsSet) { EXPECT_STREQ(quarnet::kVersion, "2.1.1"); }
