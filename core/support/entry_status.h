#pragma once

#include <filesystem>
#include <system_error>

namespace kuv {

/// The status of the entry itself, never of what it points at: a symbolic link, and on Windows
/// any reparse point (a junction too), is `file_type::symlink`. `symlink_status` cannot be
/// trusted for that on Windows, where the runtime's version follows junctions. Errors as
/// `symlink_status(path, ec)` gives them (a missing entry is `not_found` with `ec` set).
std::filesystem::file_status entry_status(const std::filesystem::path& path, std::error_code& ec);

/// The same for an entry of a listing (on POSIX from what the listing already knows).
std::filesystem::file_status entry_status(const std::filesystem::directory_entry& entry,
                                          std::error_code& ec);

}  // namespace kuv
