#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/support/activity.h"

namespace kuv {

/// Deepest level below a folder whose files still count towards its size.
inline constexpr int SIZE_DEPTH_LIMIT = 12;

/// Apparent bytes of the regular files in `path` and up to 12 levels below it; links are not
/// followed (except `path` itself), unreadable entries add nothing. A regular file as `path`
/// counts its own length. Sequential; never fails.
std::uint64_t directory_size(const std::filesystem::path& path);

/// Sizes many folders concurrently, each with the result `directory_size` gives it, except that
/// a folder that is itself a link counts 0. Folders are split between threads while they are
/// walked, so one huge node_modules does not leave the other cores idle. Memory holds only the
/// folders waiting for a thread, never per-file records. `add` and `wait` belong to one thread.
class DirectorySizer {
  public:
    /// `helpers` threads besides the caller; with 0 the caller does all the work inside `wait`.
    /// With an `activity`, the bytes found are added to it as they come, and once it is
    /// cancelled every folder still being sized stops at its next subfolder (its size then
    /// counts only what was seen).
    explicit DirectorySizer(unsigned helpers, Activity* activity = nullptr);
    DirectorySizer(const DirectorySizer&) = delete;
    DirectorySizer& operator=(const DirectorySizer&) = delete;
    ~DirectorySizer();

    /// Starts sizing the folder at this native path; its answer is `wait(index)`.
    std::size_t add(std::string folder);

    /// Blocks until folder `index` is sized, helping with queued work meanwhile; its byte count.
    std::uint64_t wait(std::size_t index);

    /// One helper per core: the walk is CPU-bound once the tree is in the page cache.
    static unsigned default_helpers();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kuv
