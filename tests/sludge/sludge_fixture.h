#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/support/clock.h"

namespace kuv::test {

/// 2024-06-01T00:00:00Z, the "now" of the tests that pass a fixed clock.
inline const TimePoint TEST_NOW{std::chrono::seconds(1717200000)};

/// A mebibyte: the sludge rules speak in MiB.
inline constexpr std::uint64_t MB = 1048576;

/// A clock that always reads TEST_NOW.
inline const FixedClock CLOCK(TEST_NOW);

inline TimePoint days_before_now(double days) {
    return TEST_NOW - std::chrono::duration_cast<TimePoint::duration>(
                          std::chrono::duration<double, std::ratio<86400>>(days));
}

/// A file of `bytes` apparent size that takes no disk space.
void sparse_file(const std::filesystem::path& path, std::uint64_t bytes);

/// A folder holding one sparse file of `bytes` (nothing when 0).
void artifact_folder(const std::filesystem::path& folder, std::uint64_t bytes);

/// Sets a path's modification time without following a link.
void set_mtime(const std::filesystem::path& path, TimePoint at);

/// Runs git in `repo` and fails the test when it exits non-zero; commits are dated `at` through
/// GIT_AUTHOR_DATE and GIT_COMMITTER_DATE.
void git(const std::filesystem::path& repo, std::vector<std::string> args);

/// An empty repository.
void init_repo(const std::filesystem::path& repo);

/// Commits `files` (relative to `repo`; none makes an empty commit) dated `at`. Artefact folders
/// stay out of commits: hashing their sparse gigabytes would be slow.
void commit(const std::filesystem::path& repo, TimePoint at, const std::vector<std::string>& files);

}  // namespace kuv::test
