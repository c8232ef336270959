/*
 * Reads owner and mode with stat, which follows links, so a link is judged by its target and a
 * dangling one gives nothing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "core/security/file_access.h"

namespace kuv {

std::optional<EntryAccess> entry_access(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    EntryAccess access;
    access.owner_is_root = st.st_uid == 0;
    access.owner_is_self = st.st_uid == ::geteuid();
    access.group_writable = (st.st_mode & S_IWGRP) != 0;
    access.others_writable = (st.st_mode & S_IWOTH) != 0;
    access.sticky = (st.st_mode & S_ISVTX) != 0;
    return access;
}

}  // namespace kuv
