#pragma once

#include <filesystem>
#include <string>

namespace kuv {

/// Whether someone other than the user and the administrator can change what `path` leads to
/// (links followed): the file or a folder on its way is world-writable (a sticky temporary
/// folder included: anyone may put a file there) or belongs to another user. Below `home` only
/// the home folder's own part of the path counts. A path that does not exist is judged by its
/// nearest existing folder.
bool others_can_write(const std::filesystem::path& path, const std::string& home);

/// Whether only the administrator can write `path` and every folder above it (for a path that
/// does not exist: its nearest existing folder, the only place it could be created from).
bool only_root_can_write(const std::filesystem::path& path);

}  // namespace kuv
