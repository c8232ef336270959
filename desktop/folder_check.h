#pragma once

#include <optional>
#include <string>

namespace kuv {

/// What a folder typed into a page turns out to be, before anything is scanned.
struct FolderCheck {
    /// The folder as the commands should get it: "~" expanded, relative to the home folder.
    std::string path;
    /// Why it cannot be scanned ("No such folder: …"), or nothing when it can.
    std::optional<std::string> error;
};

/// Expands "~" and "~/…" with `home`, takes other relative paths from `home`, and looks at the
/// result: missing, not a folder, or not readable is an error naming the path as typed.
FolderCheck check_folder(const std::string& typed, const std::string& home);

}  // namespace kuv
