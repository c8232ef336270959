/*
 * Checks the compact and RFC 3339 texts of UTC times, and the conversion back to whole seconds.
 */
#include <gtest/gtest.h>

#include "core/support/clock.h"

namespace kuv {
namespace {

// The cast turns the nanosecond sum into the clock's own tick; the 1 ns case passes only if that
// tick is as fine.
TimePoint at(long long seconds, long long nanos) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

TEST(ClockFormats, CompactAndRfc3339) {
    // 2025-01-31 09:15:02 UTC
    const long long s = 1738314902;
    EXPECT_EQ(format_compact_utc(at(s, 0)), "20250131_091502");
    // The fraction is dropped, not rounded up to :03.
    EXPECT_EQ(format_compact_utc(at(s, 999999999)), "20250131_091502");
    struct Case {
        long long nanos;
        const char* text;
    };
    // The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 120000000 ns gives
    // .120, not .12.
    const Case cases[] = {
        {0, "2025-01-31T09:15:02+00:00"},
        {120000000, "2025-01-31T09:15:02.120+00:00"},
        {123456000, "2025-01-31T09:15:02.123456+00:00"},
        {123456789, "2025-01-31T09:15:02.123456789+00:00"},
        {1000, "2025-01-31T09:15:02.000001+00:00"},
        {1, "2025-01-31T09:15:02.000000001+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_rfc3339_utc(at(s, c.nanos)), c.text);
    EXPECT_EQ(format_compact_utc(at(0, 0)), "19700101_000000");
    EXPECT_EQ(unix_seconds(at(s, 999999999)), s);
}

}  // namespace
}  // namespace kuv
