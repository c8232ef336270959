/*
 * Collects held paths with their users, then answers who holds a folder by binary search, which is
 * valid only once `seal` has sorted everything added before.
 */
#include "core/telemetry/sludge/folder_users.h"

#include <algorithm>

namespace kuv {

void FolderUsers::add(std::string path, const FolderUser& user) {
    if (users_.empty() || !(users_.back() == user)) users_.push_back(user);
    held_.emplace_back(std::move(path), users_.size() - 1);
}

void FolderUsers::seal() {
    // Pairs sort by path, then index, so `unique` keeps the user added first when a path is held
    // twice.
    std::sort(held_.begin(), held_.end());
    held_.erase(std::unique(held_.begin(), held_.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                held_.end());
}

const FolderUser* FolderUsers::user_of(std::string_view folder) const {
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    const auto by_path = [](const auto& held, std::string_view path) { return held.first < path; };
    auto it = std::lower_bound(held_.begin(), held_.end(), folder, by_path);
    if (it != held_.end() && it->first == folder) return &users_[it->second];
    // Everything below the folder sorts together, right after "folder/" ("folder-x" sorts
    // before it, '-' being below '/').
    const std::string below = std::string(folder) + '/';
    // With "/p/a-x" and "/p/a/f" held, "/p/a" first lands on "/p/a-x"; searching for "/p/a/" lands
    // on "/p/a/f".
    it = std::lower_bound(held_.begin(), held_.end(), below, by_path);
    if (it != held_.end() && it->first.starts_with(below)) return &users_[it->second];
    return nullptr;
}

}  // namespace kuv
