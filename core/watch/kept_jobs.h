#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/support/environment.h"
#include "core/support/result.h"

namespace kuv {

/// The jobs the person chose to keep: a job file's path and the digest of its content. A kept
/// job stays quiet until its content changes. Kept in one JSON file; every reader and writer
/// (the tray app and `kuv watch` may run at once) reads it again before use. Thread-safe.
class KeptJobs {
  public:
    explicit KeptJobs(std::filesystem::path file) : file_(std::move(file)) {}

    /// $XDG_DATA_HOME/kuv/kept-jobs.json (~/.local/share/kuv): the person's own decisions,
    /// which must outlive caches and survive a cleaned state folder. Nothing without a home.
    static std::optional<std::filesystem::path> default_file(const Environment& env);

    /// Reads the file again. A missing file keeps nothing; an unreadable one is an error and
    /// leaves what was read before.
    Result<void> reload();

    bool contains(const std::string& path, const std::string& digest) const;

    /// Remembers a job and writes the file (atomically: a new file renamed over the old one).
    Result<void> keep(const std::string& path, const std::string& digest);

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::set<std::pair<std::string, std::string>> kept_;
};

}  // namespace kuv
