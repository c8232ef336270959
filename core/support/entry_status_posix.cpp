#include "core/support/entry_status.h"

namespace kuv {

std::filesystem::file_status entry_status(const std::filesystem::path& path, std::error_code& ec) {
    return std::filesystem::symlink_status(path, ec);
}

std::filesystem::file_status entry_status(const std::filesystem::directory_entry& entry,
                                          std::error_code& ec) {
    return entry.symlink_status(ec);
}

}  // namespace kuv
