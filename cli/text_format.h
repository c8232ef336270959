#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/activity.h"

namespace kuv::cli {

/// How human output is drawn: colour on or off, the width to fit (0: no limit, e.g. a pipe),
/// and the home folder that paths are shortened against (empty: no shortening).
struct Style {
    bool colour = false;
    std::size_t width = 0;
    std::string home;
};

/// ANSI styles used by the renderers; `paint` drops them when colour is off.
namespace paint {
inline constexpr std::string_view BOLD = "1";
inline constexpr std::string_view DIM = "2";
inline constexpr std::string_view RED = "31";
inline constexpr std::string_view GREEN = "32";
inline constexpr std::string_view YELLOW = "33";
inline constexpr std::string_view CYAN = "36";
inline constexpr std::string_view BOLD_RED = "1;31";
}  // namespace paint

/// `text` wrapped in the escape sequence `code` when colour is on; `text` unchanged otherwise.
std::string paint_text(const Style& style, std::string_view code, std::string_view text);

/// 1024-based size: "512 B", "1.0 KiB", "400.0 MiB", "1.5 GiB", "2.0 TiB".
std::string human_size(std::uint64_t bytes);

/// A size given in mebibytes (as the replies carry it) in the same units as `human_size`.
std::string human_size_mb(double mebibytes);

/// A duration in whole seconds as its two largest units: "45s", "12m 3s", "2h 5m", "3d 4h".
std::string human_duration(std::uint64_t seconds);

/// "1 folder" / "3 folders"; `plural` defaults to `singular` + "s".
std::string count_of(std::uint64_t n, std::string_view singular, std::string_view plural = {});

/// A count with thousands separators: "12,304".
std::string grouped(std::uint64_t n);

/// One line about a long operation under way, e.g. "walking ~/dev · 12,304 folders ·
/// 38 artefacts · 14.2 GiB"; `label` while it has not said what it does yet.
std::string progress_text(const Progress& progress, std::string_view label, std::string_view home);

/// `path` with a leading `home` component replaced by "~"; unchanged outside home.
std::string shorten_home(std::string_view path, std::string_view home);

/// Text from the outside world made safe for a terminal: control characters (C0, DEL, C1),
/// which could move the cursor or recolour the screen, become "?".
std::string terminal_safe(std::string_view text);

/// `text` as one word a POSIX shell reads back as exactly `text`, for values people paste into a
/// command (vault ids): unchanged when plain, in single quotes when it holds spaces or shell
/// characters, as $'…' with escapes when it holds control characters (a tab shows as \t).
std::string shell_word(std::string_view text);

/// Columns a terminal gives `text`: East Asian wide characters and emoji take two, combining
/// marks none; colour escape sequences count for nothing.
std::size_t display_width(std::string_view text);

/// Cuts `text` to at most `width` columns, ending in "…" when cut; never inside a character.
std::string truncate_end(std::string_view text, std::size_t width);

/// Cuts `text` to at most `width` columns by replacing its middle with "…", which keeps
/// both the start and the file name of a path readable: a path keeps its last two components
/// whole when that leaves room for a start, else its last one ("/home/…/node_modules").
std::string truncate_middle(std::string_view text, std::size_t width);

/// Greedy word wrap at `width` columns (0: no wrapping); every line starts with `indent`. A
/// word longer than a line is cut across lines.
std::string wrap_text(std::string_view text, std::size_t width, std::string_view indent);

enum class Align { Left, Right };

/// How a column gives way when the table is wider than the terminal.
enum class Fit {
    Fixed,           ///< never shortened
    TruncateEnd,     ///< names: keep the start
    TruncateMiddle,  ///< paths: keep the start and the last component
};

struct Column {
    std::string header;
    Align align = Align::Left;
    Fit fit = Fit::Fixed;
    /// 0: always shown; otherwise dropped when the table cannot fit, highest rank first.
    int drop_rank = 0;
    /// Shortened only when dropping columns was not enough (ids people copy from the table).
    bool shrink_last = false;
};

struct Cell {
    std::string text;
    std::string_view colour = {};
};

/// A table with a header line, each line starting with `indent`, fitted to `style.width`:
/// shrinkable columns are shortened (names to 8 columns, paths to 16), then droppable columns
/// go, highest rank first, then `shrink_last` columns are shortened. `fitted`, when given,
/// receives each column's final width (0 for a dropped column).
std::string render_table(const Style& style, const std::vector<Column>& columns,
                         const std::vector<std::vector<Cell>>& rows, std::string_view indent = "",
                         std::vector<std::size_t>* fitted = nullptr);

/// Edit distance (insertions, deletions, substitutions) between two ASCII words.
std::size_t edit_distance(std::string_view a, std::string_view b);

/// The candidate closest to `word` when it is a plausible typo of it (or `word` is a prefix
/// of exactly that candidate); nothing when no candidate is close.
std::optional<std::string> nearest_word(std::string_view word,
                                        const std::vector<std::string>& candidates);

/// A process id from the command line: decimal digits only, 1 to 4294967295.
std::optional<std::uint32_t> parse_pid(std::string_view text);

}  // namespace kuv::cli
