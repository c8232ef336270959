#pragma once

#include <chrono>
#include <string>

namespace kuv {

using TimePoint = std::chrono::system_clock::time_point;

/// The wall clock, replaceable in tests. Thread-safe.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

/// The real system clock.
class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

/// A clock that always answers the time it was given.
class FixedClock final : public Clock {
  public:
    explicit FixedClock(TimePoint at) : at_(at) {}
    TimePoint now() const override { return at_; }

  private:
    TimePoint at_;
};

/// UTC as "%Y%m%d_%H%M%S" (four-digit year, then two digits each), e.g. "20250131_091502".
std::string format_compact_utc(TimePoint at);

/// RFC 3339 in UTC with the offset "+00:00" (never "Z"); fractional seconds only when non-zero:
/// 3 digits for whole milliseconds, 6 for whole microseconds, else 9.
std::string format_rfc3339_utc(TimePoint at);

/// Seconds since the Unix epoch, rounded toward negative infinity.
long long unix_seconds(TimePoint at);

}  // namespace kuv
