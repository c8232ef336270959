#include "core/support/utf8.h"
#include "core/support/windows/wide_text.h"

namespace kuv {

std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8_from_wide(path.native());
}

std::filesystem::path path_from_text(const std::string& text) {
    return std::filesystem::path(wide_from_utf8(text));
}

}  // namespace kuv
