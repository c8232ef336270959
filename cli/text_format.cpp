#include "cli/text_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/support/utf8.h"

namespace kuv::cli {
namespace {

constexpr std::string_view ELLIPSIS = "…";
constexpr std::size_t MIN_SHRUNK_WIDTH = 8;
// A path cut shorter than this shows too little to recognise; the column is dropped instead.
constexpr std::size_t MIN_SHRUNK_PATH_WIDTH = 16;
constexpr std::string_view COLUMN_GAP = "  ";

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// Byte offset just past the first `n` code points of `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    while (i < text.size() && n > 0) {
        ++i;
        while (i < text.size() && is_continuation(text[i]))
            ++i;
        --n;
    }
    return i;
}

// Byte offset where the last `n` code points of `text` begin.
std::size_t suffix_start(std::string_view text, std::size_t n) {
    std::size_t i = text.size();
    while (i > 0 && n > 0) {
        --i;
        while (i > 0 && is_continuation(text[i]))
            --i;
        --n;
    }
    return i;
}

std::string fit_cell(std::string_view text, std::size_t width, Fit fit) {
    if (display_width(text) <= width) return std::string(text);
    return fit == Fit::TruncateMiddle ? truncate_middle(text, width) : truncate_end(text, width);
}

}  // namespace

std::string paint_text(const Style& style, std::string_view code, std::string_view text) {
    if (!style.colour || code.empty() || text.empty()) return std::string(text);
    return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

std::string human_size(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    static constexpr std::array<std::string_view, 5> UNITS{"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Switch units before the one-decimal text would read "1024.0".
    while (value >= 1023.95 && unit + 1 < UNITS.size()) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, UNITS[unit]);
}

std::string human_size_mb(double mebibytes) {
    if (!std::isfinite(mebibytes) || mebibytes <= 0.0) return "0 B";
    const double bytes = mebibytes * 1048576.0;
    if (bytes >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        return human_size(std::numeric_limits<std::uint64_t>::max());
    }
    return human_size(static_cast<std::uint64_t>(std::llround(bytes)));
}

std::string human_duration(std::uint64_t seconds) {
    const std::uint64_t days = seconds / 86400;
    const std::uint64_t hours = seconds % 86400 / 3600;
    const std::uint64_t minutes = seconds % 3600 / 60;
    const std::uint64_t secs = seconds % 60;
    if (days > 0) return fmt::format("{}d {}h", days, hours);
    if (hours > 0) return fmt::format("{}h {}m", hours, minutes);
    if (minutes > 0) return fmt::format("{}m {}s", minutes, secs);
    return fmt::format("{}s", secs);
}

std::string count_of(std::uint64_t n, std::string_view singular, std::string_view plural) {
    if (n == 1) return fmt::format("1 {}", singular);
    if (plural.empty()) return fmt::format("{} {}s", n, singular);
    return fmt::format("{} {}", n, plural);
}

std::string shorten_home(std::string_view path, std::string_view home) {
    while (home.size() > 1 && home.back() == '/')
        home.remove_suffix(1);
    if (home.empty() || home == "/" || !path.starts_with(home)) return std::string(path);
    const std::string_view rest = path.substr(home.size());
    if (rest.empty()) return "~";
    if (rest.front() != '/') return std::string(path);
    return "~" + std::string(rest);
}

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const std::size_t n = control_char_at(text, i)) {
            out += '?';
            i += n - 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            // Our own colour sequences take no room; outside text never carries ESC (it went
            // through terminal_safe).
            i += 2;
            while (i < text.size() && (text[i] < 0x40 || text[i] > 0x7e))
                ++i;
            continue;
        }
        if (!is_continuation(text[i])) ++width;
    }
    return width;
}

std::string truncate_end(std::string_view text, std::size_t width) {
    if (display_width(text) <= width) return std::string(text);
    if (width == 0) return {};
    return std::string(text.substr(0, prefix_bytes(text, width - 1))) + std::string(ELLIPSIS);
}

std::string truncate_middle(std::string_view text, std::size_t width) {
    if (display_width(text) <= width) return std::string(text);
    if (width == 0) return {};
    const std::size_t keep = width - 1;
    const std::size_t head = keep / 2;
    const std::size_t tail = keep - head;
    return std::string(text.substr(0, prefix_bytes(text, head))) + std::string(ELLIPSIS) +
           std::string(text.substr(suffix_start(text, tail)));
}

std::string wrap_text(std::string_view text, std::size_t width, std::string_view indent) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t space = text.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::string out;
    std::string line;
    const std::size_t indent_width = display_width(indent);
    for (const auto word : words) {
        const std::size_t needed =
            display_width(line) + (line.empty() ? 0 : 1) + display_width(word) + indent_width;
        if (!line.empty() && width > 0 && needed > width) {
            out += std::string(indent) + line + "\n";
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty() || out.empty()) out += std::string(indent) + line + "\n";
    return out;
}

std::string render_table(const Style& style, const std::vector<Column>& columns,
                         const std::vector<std::vector<Cell>>& rows, std::string_view indent) {
    std::vector<std::size_t> active;
    for (std::size_t c = 0; c < columns.size(); ++c)
        active.push_back(c);

    std::vector<std::size_t> widths(columns.size(), 0);
    for (;;) {
        std::size_t total = display_width(indent);
        for (const std::size_t c : active) {
            widths[c] = display_width(columns[c].header);
            for (const auto& row : rows) {
                if (c < row.size()) widths[c] = std::max(widths[c], display_width(row[c].text));
            }
            total += widths[c];
        }
        total += COLUMN_GAP.size() * (active.empty() ? 0 : active.size() - 1);
        if (style.width == 0 || total <= style.width) break;

        std::size_t excess = total - style.width;
        for (const std::size_t c : active) {
            if (columns[c].fit == Fit::Fixed || excess == 0) continue;
            const std::size_t floor = std::max(
                columns[c].fit == Fit::TruncateMiddle ? MIN_SHRUNK_PATH_WIDTH : MIN_SHRUNK_WIDTH,
                display_width(columns[c].header));
            if (widths[c] <= floor) continue;
            const std::size_t cut = std::min(excess, widths[c] - floor);
            widths[c] -= cut;
            excess -= cut;
        }
        if (excess == 0) break;

        auto victim = std::max_element(active.begin(), active.end(), [&](auto a, auto b) {
            return columns[a].drop_rank < columns[b].drop_rank;
        });
        // Nothing left to drop: let the terminal wrap rather than lose an essential column.
        if (victim == active.end() || columns[*victim].drop_rank == 0) break;
        active.erase(victim);
    }

    auto render_line = [&](auto cell_of) {
        std::string line(indent);
        for (std::size_t i = 0; i < active.size(); ++i) {
            const std::size_t c = active[i];
            const Cell cell = cell_of(c);
            const std::string text = fit_cell(cell.text, widths[c], columns[c].fit);
            const bool last = i + 1 == active.size();
            const std::size_t fill = widths[c] - std::min(widths[c], display_width(text));
            const std::string painted = paint_text(style, cell.colour, text);
            if (columns[c].align == Align::Right) {
                line += std::string(fill, ' ') + painted;
            } else {
                line += painted;
                if (!last) line += std::string(fill, ' ');
            }
            if (!last) line += COLUMN_GAP;
        }
        return line + "\n";
    };

    std::string out = render_line([&](std::size_t c) {
        return Cell{columns[c].header, paint::BOLD};
    });
    for (const auto& row : rows) {
        out += render_line([&](std::size_t c) { return c < row.size() ? row[c] : Cell{}; });
    }
    return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Optimal string alignment: a swapped pair of letters ("scna") counts as one edit.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::optional<std::string> nearest_word(std::string_view word,
                                        const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t best_distance = std::numeric_limits<std::size_t>::max();
    for (const auto& candidate : candidates) {
        const std::size_t d = edit_distance(word, candidate);
        if (d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    }
    const std::size_t allowed = std::min<std::size_t>(2, std::max<std::size_t>(1, word.size() / 3));
    if (best && best_distance <= allowed && best_distance < word.size()) return best;

    std::optional<std::string> prefixed;
    for (const auto& candidate : candidates) {
        if (word.size() >= 2 && candidate.starts_with(word)) {
            if (prefixed) return std::nullopt;  // ambiguous
            prefixed = candidate;
        }
    }
    return prefixed;
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace kuv::cli
