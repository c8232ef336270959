#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/support/entry_status.h"

namespace kuv {

/// An item as a walk judged it: the folder the walk opened (`root`, followed when it is a link,
/// as the walk followed it), the names from there down to the item, and which object the root
/// and each of those names were. Moving through it opens every step again without following a
/// link and refuses ("changed, not moved") unless each is still the object judged, so what
/// moves is the judged item, never what its path names by then.
struct JudgedItem {
    std::filesystem::path root;
    std::vector<std::string> names;  ///< below `root`, the item's own name last
    std::vector<FileId> chain;       ///< the root's identity, then one per name

    /// Root and names joined: the path the item was judged at.
    std::filesystem::path path() const {
        std::filesystem::path out = root;
        for (const auto& name : names)
            out /= name;
        return out;
    }
    /// False when the walk could not note identities (then only the path is known).
    bool has_identity() const { return !names.empty() && chain.size() == names.size() + 1; }
};

/// Notes what `below` (a relative path of plain names under `root`) stands for now: the root
/// followed as a folder, every step below it looked at without following links. Nothing when a
/// step is missing, is not a folder where one is needed, or `below` is not plain names. For
/// items judged outside a walk (a job file the scan read, a path a test prepares).
std::optional<JudgedItem> judge_item(const std::filesystem::path& root,
                                     const std::filesystem::path& below);

}  // namespace kuv
