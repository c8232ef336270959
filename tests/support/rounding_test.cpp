/*
 * Checks rounding to one and two decimals, where an exact half moves away from zero: 0.25 gives
 * 0.3 and -0.25 gives -0.3.
 */
#include <gtest/gtest.h>

#include "core/support/rounding.h"

namespace kuv {
namespace {

TEST(Rounding, HalvesGoAwayFromZero) {
    EXPECT_EQ(round1(0.25), 0.3);
    EXPECT_EQ(round1(-0.25), -0.3);
    EXPECT_EQ(round1(150.04), 150.0);
    EXPECT_EQ(round2(1.005 * 1000 / 1000), 1.0);  // 1.005 is just below the half in binary
    EXPECT_EQ(round2(1.5), 1.5);
    EXPECT_EQ(round2(1084479242.0 / BYTES_PER_GB), 1.01);
    // 0.125 is exact in binary, so this is a true half.
    EXPECT_EQ(round2(0.125), 0.13);
    EXPECT_EQ(round1_f32(12.25f), 12.3f);
    EXPECT_EQ(round1_f32(-12.25f), -12.3f);
}

}  // namespace
}  // namespace kuv
