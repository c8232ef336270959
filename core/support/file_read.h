#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace kuv {

/// What `read_regular_file` may accept.
struct ReadRules {
    /// Read through a link at the name itself. Without it a link (on Windows any reparse point)
    /// is refused, never followed.
    bool follow_link = true;
    /// Refuse a file of another user (POSIX: owner is the effective user; Windows: not checked).
    bool own_only = false;
    /// Refuse a file that is or grows larger than this while it is read.
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

/// Why a file was not read.
enum class ReadRefusal { none, missing, link, not_regular, other_owner, too_large, failed };

struct FileBytes {
    ReadRefusal refusal = ReadRefusal::none;
    std::error_code error;  ///< the system's error, for `missing` and `failed`
    std::string bytes;
};

/// The whole content of the regular file at `path` under `rules`, never waiting on a pipe or
/// device planted at the name. A missing file or folder on the way is `missing`.
FileBytes read_regular_file(const std::filesystem::path& path, const ReadRules& rules);

}  // namespace kuv
