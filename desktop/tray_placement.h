#pragma once

#include <atomic>
#include <cstdint>
#include <variant>

#include "core/support/clock.h"

namespace kuv {

/// Milliseconds since the Unix epoch of the latest left-button click on the tray icon; 0 at start.
extern std::atomic<std::uint64_t> LAST_TRAY_CLICK_MS;

/// Clicks on the tray icon closer together than this are one click.
inline constexpr std::uint64_t TRAY_CLICK_DEBOUNCE_MS = 250;

/// Stamps `now_ms` into `last_click_ms` and says whether the click acts: it does when at least
/// the debounce interval passed since the previous stamp. The stamp moves on ignored clicks too,
/// so a burst of quick clicks acts once. A clock that went backwards counts as no time passed.
bool tray_click_accepted(std::atomic<std::uint64_t>& last_click_ms, std::uint64_t now_ms);

/// Whole milliseconds since the Unix epoch; 0 for a clock set before the epoch.
std::uint64_t unix_millis_or_zero(TimePoint at);

/// Pixel positions and sizes as a shell reports them: device pixels as integers, logical
/// (device-independent) pixels as doubles.
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct LogicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPosition&) const = default;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct LogicalSize {
    double width = 0;
    double height = 0;
};

using IconPosition = std::variant<PhysicalPosition, LogicalPosition>;
using IconSize = std::variant<PhysicalSize, LogicalSize>;
using PopoutPosition = std::variant<PhysicalPosition, LogicalPosition>;

/// The tray icon's rectangle; position and size may come in different kinds of pixels.
struct TrayIconRect {
    IconPosition position;
    IconSize size;
};

/// Where the popout goes for a tray icon: below the icon, shifted left so that it sits under a
/// tray at the right end of a top panel. The popout's own size and the real scale factor play
/// no part; the result is in the same kind of pixels as the icon's position.
struct TrayPopoutPlacement {
    static constexpr int LEFT_OFFSET = 170;
    static constexpr int MIN_LEFT = 10;
    static constexpr int GAP_BELOW = 4;
    /// Physical pixels per logical pixel assumed when the two kinds are mixed.
    static constexpr int SCALE = 2;

    static PopoutPosition place(const TrayIconRect& icon);
};

/// A screen area in logical pixels.
struct ScreenArea {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

/// The popout's fixed size, in logical pixels.
inline constexpr int POPOUT_WIDTH = 380;
inline constexpr int POPOUT_HEIGHT = 560;

/// Keeps a popout of `width` x `height` placed at `pos` inside `area`: a popout that would run
/// past the bottom edge (a tray in a bottom panel) goes above the icon instead, and it is pushed
/// in from the left and right edges. An empty area leaves the position as it is.
LogicalPosition fit_popout_on_screen(LogicalPosition pos, double width, double height,
                                     double icon_top, ScreenArea area);

}  // namespace kuv
