/*
 * Converts between UTF-8 text and wide native paths; unpaired surrogates come out as U+FFFD.
 */
#include "core/support/utf8.h"
#include "core/support/windows/wide_text.h"

namespace kuv {

std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8_from_wide(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::u8path(text);
}

}  // namespace kuv
