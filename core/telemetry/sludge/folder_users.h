#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kuv {

/// A running process that uses a folder.
struct FolderUser {
    std::string name;  ///< the process's short name, e.g. "node"
    std::int64_t pid = 0;

    bool operator==(const FolderUser&) const = default;
};

/// The files and folders that running processes hold (working folders, open files, mapped
/// files), read once, then asked per folder without touching the system again.
class FolderUsers {
  public:
    /// What the processes hold now, this process left out. Linux reads /proc (cwd, fd and maps
    /// of each process it may read). Other systems offer no cheap table of open files, so there
    /// it holds nothing and no folder counts as in use.
    static FolderUsers read_live();

    /// Notes that `user` holds `path` (absolute, links resolved). Call `seal` after the last one.
    void add(std::string path, const FolderUser& user);
    void seal();

    /// A process that holds `folder` (absolute, links resolved) itself or anything below it;
    /// nothing when none does.
    const FolderUser* user_of(std::string_view folder) const;

    std::size_t paths() const { return held_.size(); }

  private:
    std::vector<std::pair<std::string, std::size_t>> held_;  ///< path, index into users_
    std::vector<FolderUser> users_;
};

}  // namespace kuv
