#include "cli/text_clusters.h"

#include <algorithm>
#include <cstdint>

#ifdef KUV_HAVE_UTF8PROC
#include <utf8proc.h>
#endif

namespace kuv::cli {
namespace {

// Length of our own colour sequence (ESC '[' ... final byte) at `i`, or 0. Text from outside
// never carries ESC here: it went through terminal_safe first.
std::size_t escape_length(std::string_view text, std::size_t i) {
    if (text[i] != '\x1b' || i + 1 >= text.size() || text[i + 1] != '[') return 0;
    std::size_t j = i + 2;
    while (j < text.size() && (text[j] < 0x40 || text[j] > 0x7e))
        ++j;
    return std::min(j + 1, text.size()) - i;
}

}  // namespace

#ifdef KUV_HAVE_UTF8PROC

std::vector<TextCluster> text_clusters(std::string_view text) {
    std::vector<TextCluster> clusters;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::int32_t state = 0;
    utf8proc_int32_t previous = -1;
    std::size_t i = 0;
    while (i < text.size()) {
        if (const std::size_t n = escape_length(text, i)) {
            clusters.push_back({i, i + n, 0});
            previous = -1;
            i += n;
            continue;
        }
        utf8proc_int32_t cp = 0;
        const auto n =
            utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
        if (n <= 0) {
            clusters.push_back({i, i + 1, 1});
            previous = -1;
            ++i;
            continue;
        }
        const auto width = static_cast<std::size_t>(std::max(0, utf8proc_charwidth(cp)));
        const bool joins = previous >= 0 && !clusters.empty() &&
                           !utf8proc_grapheme_break_stateful(previous, cp, &state);
        if (joins) {
            // A cluster is as wide as its widest part: "e" with an accent is 1, a ZWJ emoji
            // sequence 2, not the sum of its pieces.
            clusters.back().end = i + static_cast<std::size_t>(n);
            clusters.back().width = std::max(clusters.back().width, width);
        } else {
            if (previous < 0) state = 0;
            clusters.push_back({i, i + static_cast<std::size_t>(n), width});
        }
        previous = cp;
        i += static_cast<std::size_t>(n);
    }
    return clusters;
}

#else

// Without utf8proc (the Windows cross build, where Debian ships no build of it) every code
// point counts as one column: right for the Latin, Greek and Cyrillic text of most output.
std::vector<TextCluster> text_clusters(std::string_view text) {
    std::vector<TextCluster> clusters;
    std::size_t i = 0;
    while (i < text.size()) {
        if (const std::size_t n = escape_length(text, i)) {
            clusters.push_back({i, i + n, 0});
            i += n;
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0u) == 0x80u)
            ++j;
        clusters.push_back({i, j, 1});
        i = j;
    }
    return clusters;
}

#endif

}  // namespace kuv::cli
