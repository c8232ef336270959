/*
 * Looks up the type and identity of directory entries through POSIX calls and the standard
 * library, without following a link at the name itself.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/support/entry_status.h"

namespace kuv {

namespace fs = std::filesystem;

fs::file_status entry_status(const fs::path& path, std::error_code& ec) {
    return fs::symlink_status(path, ec);
}

fs::file_status entry_status(const fs::directory_entry& entry, std::error_code& ec) {
    return entry.symlink_status(ec);
}

EntryInfo entry_info(const fs::path& path, std::error_code& ec) {
    struct stat st {};
    // lstat describes a link rather than its target, so the identity returned is the link's own.
    if (::lstat(path.c_str(), &st) != 0) {
        ec.assign(errno, std::generic_category());
        return {};
    }
    ec.clear();
    // Sockets, pipes and devices all end up as unknown, which still differs from the none returned
    // on failure.
    const auto type = S_ISLNK(st.st_mode)   ? fs::file_type::symlink
                      : S_ISDIR(st.st_mode) ? fs::file_type::directory
                      : S_ISREG(st.st_mode) ? fs::file_type::regular
                                            : fs::file_type::unknown;
    return {type, {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

bool may_execute(const fs::path& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace kuv
