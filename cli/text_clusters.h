#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kuv::cli {

/// One user-perceived character of a text (a grapheme cluster: a letter with its combining
/// marks, a Hangul syllable, an emoji sequence), or one of our colour escape sequences, by byte
/// offsets, with the number of terminal columns it takes.
struct TextCluster {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t width = 0;  ///< 2 for East Asian wide and emoji, 0 for escapes, 1 otherwise
};

/// `text` (UTF-8) cut into clusters, in order. A byte that is not valid UTF-8 is a cluster of
/// width 1 (a terminal shows one replacement character for it).
std::vector<TextCluster> text_clusters(std::string_view text);

}  // namespace kuv::cli
