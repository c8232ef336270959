/*
 * Decides whether a tray click counts and where the popout goes, by plain arithmetic on the values
 * passed in. A click's time becomes milliseconds and is swapped into an atomic stamp, the one
 * piece of state kept between calls. Placement takes two steps: the popout is first put under the
 * icon, then moved into the screen area, and that second step takes logical pixels only.
 */
#include "desktop/tray_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kuv {

std::atomic<std::uint64_t> LAST_TRAY_CLICK_MS{0};

bool tray_click_accepted(std::atomic<std::uint64_t>& last_click_ms, std::uint64_t now_ms) {
    // The swap reads the old stamp and writes the new one atomically, so two callers never measure
    // from the same click. Clicks at 1000, 1200 and 1460 ms: the second is ignored (200), the
    // third acts (260).
    const std::uint64_t previous = last_click_ms.exchange(now_ms);
    const std::uint64_t elapsed = now_ms >= previous ? now_ms - previous : 0;
    return elapsed >= TRAY_CLICK_DEBOUNCE_MS;
}

std::uint64_t unix_millis_or_zero(TimePoint at) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

namespace {

// Two's-complement wrap instead of signed overflow, which would be undefined.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Truncates toward zero and saturates at the 32-bit range; NaN becomes 0.
std::int32_t saturating_i32(double value) {
    if (std::isnan(value)) return 0;
    // Both limits are exact as doubles, so the clamped value always fits the cast.
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::trunc(value), lo, hi));
}

// The position's kind picks the overload, which converts the height to that kind.
struct PlaceVisitor {
    const IconSize& size;

    PopoutPosition operator()(const LogicalPosition& pos) const {
        // The factor 0.5 is the inverse of SCALE; change them together.
        const double h = std::holds_alternative<LogicalSize>(size)
                             ? std::get<LogicalSize>(size).height
                             : std::get<PhysicalSize>(size).height * 0.5;
        // An icon at x 1800 gives 1630; one at 100 gives 10, not -70.
        const double x = std::max(pos.x - TrayPopoutPlacement::LEFT_OFFSET,
                                  static_cast<double>(TrayPopoutPlacement::MIN_LEFT));
        return LogicalPosition{x, pos.y + h + TrayPopoutPlacement::GAP_BELOW};
    }

    PopoutPosition operator()(const PhysicalPosition& pos) const {
        const std::int32_t h =
            std::holds_alternative<PhysicalSize>(size)
                ? static_cast<std::int32_t>(std::get<PhysicalSize>(size).height)
                : saturating_i32(std::get<LogicalSize>(size).height * TrayPopoutPlacement::SCALE);
        const std::int32_t shifted = wrapping_add(pos.x, -TrayPopoutPlacement::LEFT_OFFSET);
        const std::int32_t x =
            shifted >= TrayPopoutPlacement::MIN_LEFT + 1 ? shifted : TrayPopoutPlacement::MIN_LEFT;
        const std::int32_t y = wrapping_add(wrapping_add(pos.y, h), TrayPopoutPlacement::GAP_BELOW);
        return PhysicalPosition{x, y};
    }
};

}  // namespace

PopoutPosition TrayPopoutPlacement::place(const TrayIconRect& icon) {
    return std::visit(PlaceVisitor{icon.size}, icon.position);
}

LogicalPosition fit_popout_on_screen(LogicalPosition pos, double width, double height,
                                     double icon_top, ScreenArea area) {
    if (area.width <= 0 || area.height <= 0) return pos;
    const double right = area.x + area.width;
    const double bottom = area.y + area.height;
    // With the bottom at 1080 and the icon's top at 1050, a height of 560 gives y 486. Without
    // room above, the area's top edge wins.
    if (pos.y + height > bottom) {
        pos.y = std::max(icon_top - TrayPopoutPlacement::GAP_BELOW - height, area.y);
    }
    // The left edge is checked last, so it wins when the popout is wider than the area.
    if (pos.x + width > right) pos.x = right - width;
    if (pos.x < area.x) pos.x = area.x;
    return pos;
}

}  // namespace kuv
