#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/quarantine/file_ops.h"
#include "core/quarantine/quarantine.h"
#include "core/support/clock.h"
#include "core/support/environment.h"
#include "tests/test_support/temp_dir.h"

namespace kuv::test {

/// 2025-01-31 09:15:02 UTC, plus `millis`.
inline TimePoint test_time(int millis = 0) {
    using namespace std::chrono;
    return sys_days{year{2025} / January / 31} + hours{9} + minutes{15} + seconds{2} +
           milliseconds{millis};
}

/// A temp folder holding a home folder whose vault is open, and a folder for items.
struct VaultFixture {
    TempDir tmp;
    std::filesystem::path home = tmp / "home";
    std::filesystem::path items = tmp / "items";
    Vault vault;
    FixedClock clock{test_time()};

    VaultFixture() {
        std::filesystem::create_directories(items);
        vault = *open_vault(MapEnvironment({{"HOME", home.string()}}));
    }
};

/// The real file layer with faults switched on by the test.
class FaultyFileOps : public FileOps {
  public:
    // Test files are written just before they move; nothing else writes them.
    FaultyFileOps() { settle_time = std::chrono::milliseconds(0); }

    /// Every rename of an item answers EXDEV, as if the vault sat on another file system.
    bool cross_device = false;
    /// Any other error every item rename answers.
    std::error_code rename_error;
    /// Bytes that copies may still store before ENOSPC.
    std::optional<std::uint64_t> space_left;
    /// Writing a file whose name contains this text fails with ENOSPC.
    std::string failing_write;
    /// Removing a file or folder of exactly this name fails with `remove_error` (only in the
    /// folders `failing_remove_in` when some are given, as folders the user may not change).
    std::string failing_remove;
    std::vector<std::filesystem::path> failing_remove_in;
    std::error_code remove_error;
    /// Runs before each record or manifest write, with the bytes about to be written.
    std::function<void(const std::filesystem::path&, std::string_view)> before_write;
    /// Runs before every call that changes the disk, numbered from 1.
    std::function<void(int)> before_step;

    std::error_code rename_noreplace(const std::filesystem::path& from,
                                     const std::filesystem::path& to) override {
        step();
        return FileOps::rename_noreplace(from, to);
    }

    std::error_code rename_replace(const std::filesystem::path& from,
                                   const std::filesystem::path& to) override {
        step();
        return FileOps::rename_replace(from, to);
    }

    std::error_code rename_at(int from_dir, const char* from, int to_dir, const char* to) override {
        step();
        if (cross_device) return std::make_error_code(std::errc::cross_device_link);
        if (rename_error) return rename_error;
        return FileOps::rename_at(from_dir, from, to_dir, to);
    }

    std::error_code copy_range(int from_fd, int to_fd, std::int64_t offset,
                               std::uint64_t length) override {
        step();
        if (!space_left || length <= *space_left) {
            if (space_left) *space_left -= length;
            return FileOps::copy_range(from_fd, to_fd, offset, length);
        }
        // Store what fits, then report the full disk, like a real write would.
        if (*space_left > 0) FileOps::copy_range(from_fd, to_fd, offset, *space_left);
        *space_left = 0;
        return std::make_error_code(std::errc::no_space_on_device);
    }

    std::error_code unlink_at(int dir, const char* name, int flags) override {
        step();
        if (remove_error && failing_remove == name && in_failing_folder(dir)) return remove_error;
        return FileOps::unlink_at(dir, name, flags);
    }

    std::error_code write_synced(const std::filesystem::path& path,
                                 std::string_view bytes) override {
        step();
        if (before_write) before_write(path, bytes);
        if (!failing_write.empty() &&
            path.filename().string().find(failing_write) != std::string::npos) {
            return std::make_error_code(std::errc::no_space_on_device);
        }
        return FileOps::write_synced(path, bytes);
    }

    int steps = 0;

  private:
    bool in_failing_folder(int dir) const {
        if (failing_remove_in.empty()) return true;
        struct stat here {};
        if (::fstat(dir, &here) != 0) return false;
        for (const auto& folder : failing_remove_in) {
            struct stat there {};
            if (::stat(folder.c_str(), &there) == 0 && there.st_dev == here.st_dev &&
                there.st_ino == here.st_ino)
                return true;
        }
        return false;
    }

    void step() {
        ++steps;
        if (before_step) before_step(steps);
    }
};

/// The items in a vault folder: everything but the manifest and the vault's own records.
inline std::size_t vault_items(const std::filesystem::path& dir) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.front() != '.' && !name.starts_with("manifest.json")) ++count;
    }
    return count;
}

/// Everything under `root` as text: names, kinds, contents and link targets, in name order.
inline std::string tree_text(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const auto rel = fs::relative(it->path(), root).string();
        const auto st = it->symlink_status();
        if (fs::is_symlink(st)) {
            lines[rel] = "link " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(st)) {
            lines[rel] = "dir";
        } else {
            lines[rel] = "file " + read_file(it->path());
        }
    }
    std::string out;
    for (const auto& [name, what] : lines)
        out += name + ": " + what + "\n";
    return out;
}

enum class Ended { Crashed, Finished };

/// Runs `body` in a child that dies (like kill -9: no clean-up of any kind) just before its
/// `step`-th change to the disk.
inline Ended run_child(int step, const std::function<void(FaultyFileOps&)>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        FaultyFileOps ops;
        ops.before_step = [step](int n) {
            if (n == step) ::_exit(42);
        };
        body(ops);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status) == 42 ? Ended::Crashed : Ended::Finished;
}

}  // namespace kuv::test
