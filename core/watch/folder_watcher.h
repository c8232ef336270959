#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/support/result.h"

namespace kuv {

/// What changed in the watched folders since the previous batch.
struct ChangeBatch {
    /// Files and folders created, written, renamed or removed in a watched folder, each once.
    std::vector<std::filesystem::path> paths;
    /// The system dropped events (its queue overflowed): anything may have changed, so the
    /// caller reads everything again.
    bool overflow = false;
};

/// How changes are grouped: a batch starts with the first change and ends once `quiet` passed
/// without another one, or `longest` after the first, whichever comes first. A 500-file write
/// thus becomes one batch, and a single change is reported within `quiet`.
struct BatchTiming {
    std::chrono::milliseconds quiet{150};
    std::chrono::milliseconds longest{1000};
};

/// One place to watch.
struct WatchedPlace {
    std::filesystem::path path;
    bool is_folder = true;       ///< a folder's entries; else the one file
    bool with_children = false;  ///< its subfolders one level down too ("*.wants", "*.d")
};

/// Watches a fixed list of places: folders (with their subfolders one level down where asked)
/// and single files. A place that does not exist yet is picked up when it appears: its nearest
/// existing parent is watched for it meanwhile, and a single file is watched through its
/// folder, for its own name only. Not thread-safe, except `interrupt`.
class FolderWatcher {
  public:
    virtual ~FolderWatcher() = default;

    /// Replaces the watched places.
    virtual Result<void> watch(const std::vector<WatchedPlace>& places) = 0;

    /// Waits up to `timeout` for a change, then gathers the batch it starts. Nothing when the
    /// wait timed out or was interrupted.
    virtual std::optional<ChangeBatch> next_batch(std::chrono::milliseconds timeout) = 0;

    /// Ends a `next_batch` that is waiting, from any thread or a signal handler; the next one
    /// returns at once too.
    virtual void interrupt() = 0;

    /// The folders watched now, existing ones and the parents standing in for missing ones.
    virtual std::vector<std::filesystem::path> watched_folders() const = 0;
};

/// The system's watcher (inotify on Linux); an error where the system offers none this build
/// knows (Windows, for now) or when the system refuses one.
Result<std::unique_ptr<FolderWatcher>> make_folder_watcher(BatchTiming timing = {});

}  // namespace kuv
