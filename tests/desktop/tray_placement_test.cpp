#include "desktop/tray_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kuv {
namespace {

TEST(TrayClickDebounce, ActsOnlyWhenTheQuietIntervalPassed) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> clicks_ms;
        std::vector<bool> acts;
    };
    const std::vector<Case> cases = {
        {"first click of the run", {1'700'000'000'000}, {true}},
        {"two clicks 100 ms apart", {10'000, 10'100}, {true, false}},
        {"three clicks 200 ms apart", {10'000, 10'200, 10'400}, {true, false, false}},
        {"a click 300 ms later", {10'000, 10'300}, {true, true}},
        {"exactly the interval", {10'000, 10'250}, {true, true}},
        {"just under the interval", {10'000, 10'249}, {true, false}},
        {"clock went backwards", {10'000, 9'000, 9'300}, {true, false, true}},
        {"clock before the epoch", {0}, {false}},
    };
    for (const auto& c : cases) {
        std::atomic<std::uint64_t> last{0};
        for (std::size_t i = 0; i < c.clicks_ms.size(); ++i) {
            EXPECT_EQ(tray_click_accepted(last, c.clicks_ms[i]), c.acts[i])
                << c.name << ", click " << i;
            EXPECT_EQ(last.load(), c.clicks_ms[i]) << "the stamp always moves on";
        }
    }
}

TEST(TrayClickDebounce, MillisecondsBeforeTheEpochReadAsZero) {
    EXPECT_EQ(unix_millis_or_zero(TimePoint{} - std::chrono::seconds(5)), 0u);
    EXPECT_EQ(unix_millis_or_zero(TimePoint{} + std::chrono::milliseconds(1234)), 1234u);
}

LogicalPosition logical(const PopoutPosition& p) {
    EXPECT_TRUE(std::holds_alternative<LogicalPosition>(p));
    return std::get<LogicalPosition>(p);
}

PhysicalPosition physical(const PopoutPosition& p) {
    EXPECT_TRUE(std::holds_alternative<PhysicalPosition>(p));
    return std::get<PhysicalPosition>(p);
}

TEST(TrayPopoutPlacement, LogicalPositionGoesBelowAndLeftOfTheIcon) {
    EXPECT_EQ(logical(TrayPopoutPlacement::place({LogicalPosition{1200, 0}, LogicalSize{32, 32}})),
              (LogicalPosition{1030, 36}));
    EXPECT_EQ(logical(TrayPopoutPlacement::place({LogicalPosition{100, 0}, LogicalSize{32, 32}})),
              (LogicalPosition{10, 36}));
    // A physical size is halved: 64 physical is 32 logical.
    EXPECT_EQ(logical(TrayPopoutPlacement::place({LogicalPosition{500, 8}, PhysicalSize{64, 64}})),
              (LogicalPosition{330, 44}));
    // Fractions survive: the logical rule works in doubles.
    EXPECT_EQ(logical(TrayPopoutPlacement::place(
                  {LogicalPosition{1200.5, 0.25}, LogicalSize{22.5, 22.5}})),
              (LogicalPosition{1030.5, 26.75}));
}

TEST(TrayPopoutPlacement, PhysicalPositionStaysInDevicePixels) {
    EXPECT_EQ(
        physical(TrayPopoutPlacement::place({PhysicalPosition{2400, 0}, PhysicalSize{64, 64}})),
        (PhysicalPosition{2230, 68}));
    // 180 - 170 = 10 is below 11, so the floor of 10 applies; 181 gives 11 as is.
    EXPECT_EQ(
        physical(TrayPopoutPlacement::place({PhysicalPosition{180, 0}, PhysicalSize{64, 64}})).x,
        10);
    EXPECT_EQ(
        physical(TrayPopoutPlacement::place({PhysicalPosition{181, 0}, PhysicalSize{64, 64}})).x,
        11);
    // A logical size is doubled: height 16.0 gives h = 32, so y' = y + 36.
    EXPECT_EQ(
        physical(TrayPopoutPlacement::place({PhysicalPosition{900, 40}, LogicalSize{16, 16}})),
        (PhysicalPosition{730, 76}));
}

TEST(TrayPopoutPlacement, PhysicalArithmeticWrapsAndSaturatesInsteadOfOverflowing) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* name;
        TrayIconRect icon;
        PhysicalPosition expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"y wraps past the top",
         {PhysicalPosition{500, max - 10}, PhysicalSize{32, 32}},
         {330, min + 25}},
        {"x wraps below the minimum into a large value",
         {PhysicalPosition{min + 5, 0}, PhysicalSize{0, 0}},
         {max - 164, 4}},
        {"huge logical height saturates",
         {PhysicalPosition{500, 0}, LogicalSize{0, 1e300}},
         {330, min + 3}},
        {"NaN logical height counts as zero",
         {PhysicalPosition{500, 0}, LogicalSize{0, nan}},
         {330, 4}},
        {"logical height truncates toward zero",
         {PhysicalPosition{500, 0}, LogicalSize{0, 10.3}},
         {330, 24}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(physical(TrayPopoutPlacement::place(c.icon)), c.expected) << c.name;
    }
}

TEST(PopoutOnScreen, MovesOnlyWhatWouldLeaveTheScreen) {
    const ScreenArea screen{0, 0, 1280, 800};
    struct Case {
        const char* name;
        LogicalPosition placed;
        double icon_top;
        LogicalPosition expected;
    };
    const std::vector<Case> cases = {
        {"fits: unchanged", {470, 28}, 0, {470, 28}},
        {"past the right edge: pushed left", {1086, 28}, 0, {900, 28}},
        {"tray in a bottom panel: above the icon", {470, 800}, 776, {470, 212}},
        {"left of the screen: pushed right", {-30, 28}, 0, {0, 28}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_popout_on_screen(c.placed, 380, 560, c.icon_top, screen), c.expected)
            << c.name;
    }
    EXPECT_EQ(fit_popout_on_screen({1086, 28}, 380, 560, 0, ScreenArea{}),
              (LogicalPosition{1086, 28}))
        << "no screen known: left as placed";
}

}  // namespace
}  // namespace kuv
