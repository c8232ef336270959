#include "core/security/file_place.h"

#include "core/security/file_access.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

// The path with links resolved as far as it exists; the rest as written.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : out;
}

// The path itself when it exists, else its nearest existing folder.
fs::path nearest_existing(fs::path path) {
    std::error_code ec;
    while (!fs::exists(path, ec) && path.has_relative_path())
        path = path.parent_path();
    return path;
}

}  // namespace

bool others_can_write(const fs::path& path, const std::string& home) {
    if (!path.is_absolute()) return false;
    const fs::path start = nearest_existing(resolved(path));
    // Devices (/dev/null is writable by all) hold no code.
    std::error_code ec;
    const auto type = fs::status(start, ec).type();
    if (type != fs::file_type::regular && type != fs::file_type::directory) return false;
    const fs::path top = home.empty() ? fs::path() : resolved(home);
    for (fs::path p = start;; p = p.parent_path()) {
        const auto access = entry_access(p);
        if (!access) return false;
        if (access->others_writable || !(access->owner_is_root || access->owner_is_self))
            return true;
        if (p == top || !p.has_relative_path()) return false;
    }
}

bool only_root_can_write(const fs::path& path) {
    if (!path.is_absolute()) return false;
    for (fs::path p = nearest_existing(resolved(path));; p = p.parent_path()) {
        const auto access = entry_access(p);
        if (!access || !access->owner_is_root || access->group_writable || access->others_writable)
            return false;
        if (!p.has_relative_path()) return true;
    }
}

}  // namespace kuv
