/*
 * Turns time points into UTC text and Unix seconds. Both formatters take their calendar day and
 * time of day from split, which rounds toward the past so that times before 1970 come out right as
 * well.
 */
#include "core/support/clock.h"

#include <fmt/format.h>

namespace kuv {
namespace {

struct Split {
    std::chrono::sys_days day;
    std::chrono::hh_mm_ss<std::chrono::nanoseconds> time;
    long long nanos;
};

Split split(TimePoint at) {
    using namespace std::chrono;
    // One nanosecond before the epoch gives the day 1969-12-31 and 23:59:59 with 999999999 nanos;
    // truncating toward zero would give 1970-01-01 and a negative time of day.
    const auto ns = time_point_cast<nanoseconds>(at);
    const auto day = floor<days>(ns);
    const auto in_day = ns - day;
    const auto sub = in_day - floor<seconds>(in_day);
    return Split{day, hh_mm_ss<nanoseconds>(in_day), static_cast<long long>(sub.count())};
}

}  // namespace

std::string format_compact_utc(TimePoint at) {
    const Split s = split(at);
    const std::chrono::year_month_day ymd(s.day);
    return fmt::format("{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       s.time.hours().count(), s.time.minutes().count(), s.time.seconds().count());
}

std::string format_rfc3339_utc(TimePoint at) {
    const Split s = split(at);
    const std::chrono::year_month_day ymd(s.day);
    std::string fraction;
    // The coarsest exact unit wins, so milliseconds are tried first: 120000000 gives ".120",
    // 250000 gives ".000250" and 1500 gives ".000001500".
    if (s.nanos % 1000000 == 0 && s.nanos != 0) {
        fraction = fmt::format(".{:03d}", s.nanos / 1000000);
    } else if (s.nanos % 1000 == 0 && s.nanos != 0) {
        fraction = fmt::format(".{:06d}", s.nanos / 1000);
    } else if (s.nanos != 0) {
        fraction = fmt::format(".{:09d}", s.nanos);
    }
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}+00:00",
                       static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), s.time.hours().count(),
                       s.time.minutes().count(), s.time.seconds().count(), fraction);
}

long long unix_seconds(TimePoint at) {
    // Half a second before the epoch is -1, not 0.
    return std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
}

}  // namespace kuv
