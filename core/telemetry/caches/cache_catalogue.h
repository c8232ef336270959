#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json.h"

namespace kuv {

/// One tool cache found on disk for a process.
struct AssociatedCache {
    std::string path;  ///< candidate or home folder joined with the catalogue row, lossy UTF-8
    std::string label;
    std::uint64_t size_bytes = 0;
    double size_mb = 0.0;  ///< size_bytes in MB, rounded to one decimal
    bool exists = true;    ///< only existing paths are ever listed
};

/// The cache as a JSON object: path, label, size_bytes, size_mb, exists, in that order.
Json associated_cache_json(const AssociatedCache& cache);

/// The caches that belong to a process with this name, command line and working folder: the
/// build caches of the folders it works in, then the per-user caches its kind of tool fills.
/// `home` is the user's home folder, absent when HOME is unset or not valid UTF-8 (the global
/// caches are then looked for relative to our own working folder). Never fails; what cannot be
/// read is left out. Read-only and thread-safe.
std::vector<AssociatedCache> find_associated_caches(
    std::string_view name, const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& cwd,
    const std::optional<std::filesystem::path>& home);

/// Bytes held by a cache: a regular file's length, or the regular files at most four levels
/// below a folder, links not followed. Unreadable parts count as 0.
std::uint64_t cache_size(const std::filesystem::path& path);

}  // namespace kuv
