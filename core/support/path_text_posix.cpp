/*
 * Converts paths to display text lossily, and text to paths byte for byte.
 */
#include "core/support/utf8.h"

namespace kuv {

std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

}  // namespace kuv
