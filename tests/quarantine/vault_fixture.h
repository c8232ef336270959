#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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
    /// Every rename of an item answers EXDEV, as if the vault sat on another file system.
    bool cross_device = false;
    /// Any other error every item rename answers.
    std::error_code rename_error;
    /// Bytes that copies and manifest writes may still store before ENOSPC.
    std::optional<std::uint64_t> space_left;
    /// Removing exactly this path fails with `remove_error`.
    std::filesystem::path failing_remove;
    std::error_code remove_error;
    /// Runs before each manifest write, with the bytes about to be written.
    std::function<void(const std::filesystem::path&, std::string_view)> before_write;

    std::error_code rename_noreplace(const std::filesystem::path& from,
                                     const std::filesystem::path& to) override {
        if (cross_device) return std::make_error_code(std::errc::cross_device_link);
        if (rename_error) return rename_error;
        return FileOps::rename_noreplace(from, to);
    }

    std::error_code copy_file(const std::filesystem::path& from,
                              const std::filesystem::path& to) override {
        const auto size = std::filesystem::file_size(from);
        if (!space_left || size <= *space_left) {
            if (space_left) *space_left -= size;
            return FileOps::copy_file(from, to);
        }
        // Store what fits, then report the full disk, like a real write would.
        const std::string bytes = read_file(from).substr(0, *space_left);
        write_file(to, bytes);
        *space_left = 0;
        return std::make_error_code(std::errc::no_space_on_device);
    }

    std::error_code remove_all(const std::filesystem::path& path) override {
        if (remove_error && path == failing_remove) return remove_error;
        return FileOps::remove_all(path);
    }

    std::error_code write_synced(const std::filesystem::path& path,
                                 std::string_view bytes) override {
        if (before_write) before_write(path, bytes);
        if (space_left && bytes.size() > *space_left) {
            return std::make_error_code(std::errc::no_space_on_device);
        }
        return FileOps::write_synced(path, bytes);
    }
};

}  // namespace kuv::test
