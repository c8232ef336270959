#include "cli/text_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

#include "cli/text_clusters.h"
#include "core/support/utf8.h"

namespace kuv::cli {
namespace {

constexpr std::string_view ELLIPSIS = "…";
constexpr std::size_t MIN_SHRUNK_WIDTH = 8;
// A path cut shorter than this shows too little to recognise; the column is dropped instead.
constexpr std::size_t MIN_SHRUNK_PATH_WIDTH = 16;
constexpr std::string_view COLUMN_GAP = "  ";

std::size_t width_of(const std::vector<TextCluster>& clusters, std::size_t from, std::size_t to) {
    std::size_t width = 0;
    for (std::size_t k = from; k < to; ++k)
        width += clusters[k].width;
    return width;
}

// Number of leading clusters that fit in `width` columns.
std::size_t clusters_fitting(const std::vector<TextCluster>& clusters, std::size_t width) {
    std::size_t used = 0, k = 0;
    for (; k < clusters.size() && used + clusters[k].width <= width; ++k)
        used += clusters[k].width;
    return k;
}

// The start of `text` that fits `width` columns, never inside a character, without a mark.
std::string truncate_end_plain(std::string_view text, std::size_t width) {
    const auto clusters = text_clusters(text);
    const std::size_t kept = clusters_fitting(clusters, width);
    return std::string(text.substr(0, kept == 0 ? 0 : clusters[kept - 1].end));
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

namespace {

// "1 folder", "12,304 folders".
std::string count_of_text(std::uint64_t n, std::string_view singular) {
    return fmt::format("{} {}{}", grouped(n), singular, n == 1 ? "" : "s");
}

}  // namespace

std::string count_of(std::uint64_t n, std::string_view singular, std::string_view plural) {
    if (n == 1) return fmt::format("1 {}", singular);
    if (plural.empty()) return fmt::format("{} {}s", n, singular);
    return fmt::format("{} {}", n, plural);
}

std::string grouped(std::uint64_t n) {
    // Built front to back by appending: GCC 12 at -O3 takes an insert into the middle of a
    // string for an overlapping memcpy and warns (-Wrestrict, GCC bug 105651).
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string progress_text(const Progress& progress, std::string_view label, std::string_view home) {
    const std::string where = terminal_safe(shorten_home(progress.where, home));
    const auto counts = [&] {
        return fmt::format("{} · {} · {}", count_of_text(progress.folders, "folder"),
                           count_of_text(progress.artifacts, "artefact"),
                           human_size(progress.bytes));
    };
    switch (progress.stage) {
        case Stage::Starting:
            break;
        case Stage::Processes:
            return "reading the process table";
        case Stage::LaunchAgents:
            return "reading launch agents";
        case Stage::Walking:
        case Stage::Sizing:
        case Stage::Git:
            return fmt::format("{} {} · {}", stage_name(progress.stage), where, counts());
        case Stage::Moving:
            return fmt::format("moving {} · {} moved", where, grouped(progress.moved));
    }
    return std::string(label);
}

std::string shorten_home(std::string_view path, std::string_view home) {
    while (home.size() > 1 && home.back() == '/')
        home.remove_suffix(1);
    if (home.empty() || home == "/" || !path.starts_with(home)) return std::string(path);
    const std::string_view rest = path.substr(home.size());
    if (rest.empty()) return "~";
    if (rest.front() != '/') return std::string(path);
    // Not `"~" + std::string(rest)`: GCC 12 at -O3 warns about that insert at the front
    // (-Wrestrict, GCC bug 105651).
    return fmt::format("~{}", rest);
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

std::string shell_word(std::string_view text) {
    const auto plain = [](unsigned char c) {
        return std::isalnum(c) != 0 || c >= 0x80 ||
               std::string_view("_@%+=:,./~-").find(static_cast<char>(c)) != std::string_view::npos;
    };
    bool controls = false, all_plain = !text.empty();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (control_char_at(text, i) != 0) controls = true;
        if (!plain(static_cast<unsigned char>(text[i]))) all_plain = false;
    }
    if (controls) {
        std::string out = "$'";
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (control_char_at(text, i) == 2) {
                out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
            } else if (c == '\\' || c == '\'') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\t') {
                out += "\\t";
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c < 0x20 || c == 0x7f) {
                out += fmt::format("\\x{:02x}", c);
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "'";
    }
    if (all_plain && !text.starts_with('~')) return std::string(text);
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::size_t display_width(std::string_view text) {
    const auto clusters = text_clusters(text);
    return width_of(clusters, 0, clusters.size());
}

std::string truncate_end(std::string_view text, std::size_t width) {
    if (display_width(text) <= width) return std::string(text);
    if (width == 0) return {};
    const auto clusters = text_clusters(text);
    const std::size_t keep = clusters_fitting(clusters, width - 1);
    const std::size_t end = keep == 0 ? 0 : clusters[keep - 1].end;
    return std::string(text.substr(0, end)) + std::string(ELLIPSIS);
}

std::string truncate_middle(std::string_view text, std::size_t width) {
    if (display_width(text) <= width) return std::string(text);
    if (width == 0) return {};
    // A path keeps its end whole, as the pages show it: the project and the artefact folder when
    // they leave room for a recognisable start, else the last component, and "…" before it.
    const auto cut_before = [&](std::size_t from) {
        return from == 0 || from == std::string_view::npos ? std::string_view::npos
                                                           : text.find_last_of("/\\", from - 1);
    };
    const std::size_t last = cut_before(text.size() - (text.back() == '/' ? 1 : 0));
    for (const auto& [tail_at, min_head] :
         {std::pair{cut_before(last), std::size_t{4}}, std::pair{last, std::size_t{1}}}) {
        if (tail_at == std::string_view::npos || tail_at == 0) continue;
        const std::string_view tail = text.substr(tail_at);
        const std::size_t tail_width = display_width(tail) + display_width(ELLIPSIS);
        if (tail_width + min_head > width) continue;
        return truncate_end_plain(text.substr(0, tail_at), width - tail_width) +
               std::string(ELLIPSIS) + std::string(tail);
    }
    const auto clusters = text_clusters(text);
    const std::size_t room = width - 1;
    const std::size_t head = clusters_fitting(clusters, room / 2);
    std::size_t used = width_of(clusters, 0, head);
    // The tail takes what is left, so a wide character cut from the head is not wasted.
    std::size_t tail = clusters.size();
    while (tail > head && used + clusters[tail - 1].width <= room) {
        --tail;
        used += clusters[tail].width;
    }
    const std::size_t head_end = head == 0 ? 0 : clusters[head - 1].end;
    const std::size_t tail_begin = tail == clusters.size() ? text.size() : clusters[tail].begin;
    return std::string(text.substr(0, head_end)) + std::string(ELLIPSIS) +
           std::string(text.substr(tail_begin));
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
    const std::size_t indent_width = display_width(indent);
    // Columns for text on each line; 0 means no limit.
    const std::size_t room = width > indent_width ? width - indent_width : 0;
    std::string out;
    std::string line;
    std::size_t line_width = 0;
    const auto flush = [&] {
        out += std::string(indent) + line + "\n";
        line.clear();
        line_width = 0;
    };
    for (const auto word : words) {
        const auto clusters = text_clusters(word);
        const std::size_t word_width = width_of(clusters, 0, clusters.size());
        if (room > 0 && !line.empty() && line_width + 1 + word_width > room) flush();
        if (room > 0 && word_width > room) {
            // A word wider than a whole line (a long path) is cut across lines rather than
            // running past the edge of the terminal.
            std::size_t k = 0;
            while (k < clusters.size()) {
                std::size_t used = 0, end = k;
                while (end < clusters.size() && (end == k || used + clusters[end].width <= room))
                    used += clusters[end++].width;
                line = std::string(
                    word.substr(clusters[k].begin, clusters[end - 1].end - clusters[k].begin));
                line_width = used;
                k = end;
                if (k < clusters.size()) flush();
            }
            continue;
        }
        if (!line.empty()) {
            line += ' ';
            ++line_width;
        }
        line += word;
        line_width += word_width;
    }
    if (!line.empty() || out.empty()) flush();
    return out;
}

std::string render_table(const Style& style, const std::vector<Column>& columns,
                         const std::vector<std::vector<Cell>>& rows, std::string_view indent,
                         std::vector<std::size_t>* fitted) {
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
        const auto shrink = [&](bool last) {
            for (const std::size_t c : active) {
                if (columns[c].fit == Fit::Fixed || columns[c].shrink_last != last || excess == 0)
                    continue;
                const std::size_t floor =
                    std::max(columns[c].fit == Fit::TruncateMiddle ? MIN_SHRUNK_PATH_WIDTH
                                                                   : MIN_SHRUNK_WIDTH,
                             display_width(columns[c].header));
                if (widths[c] <= floor) continue;
                const std::size_t cut = std::min(excess, widths[c] - floor);
                widths[c] -= cut;
                excess -= cut;
            }
        };
        shrink(false);
        if (excess == 0) break;

        auto victim = std::max_element(active.begin(), active.end(), [&](auto a, auto b) {
            return columns[a].drop_rank < columns[b].drop_rank;
        });
        if (victim != active.end() && columns[*victim].drop_rank != 0) {
            active.erase(victim);
            continue;
        }
        // Nothing left to drop: shorten the last resort columns, then let the terminal wrap
        // rather than lose an essential column.
        shrink(true);
        break;
    }
    if (fitted != nullptr) {
        fitted->assign(columns.size(), 0);
        for (const std::size_t c : active)
            (*fitted)[c] = widths[c];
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
