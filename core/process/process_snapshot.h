#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/process/process_table.h"

namespace kuv {

inline constexpr std::array<std::string_view, 5> DEV_TOOL_NAMES = {
    "node", "Electron", "Code Helper", "rust-analyzer", "gopls"};
inline constexpr std::array<std::string_view, 5> IDE_PARENT_NAMES = {"Code", "Cursor", "Zed",
                                                                     "Xcode", "idea"};
inline constexpr std::array<std::string_view, 10> SHELL_PARENT_NAMES = {
    "sh", "bash", "zsh", "fish", "Terminal", "iTerm", "alacritty", "kitty", "ghostty", "code"};
inline constexpr std::array<std::string_view, 5> SHELL_PARENT_NAMES_SHORT = {
    "sh", "Terminal", "iTerm", "code", "ghostty"};
inline constexpr std::array<std::string_view, 13> DEV_CATEGORY_WORDS = {
    "node",   "rust",  "cargo", "vite", "python", "code", "git",
    "docker", "xcode", "ruby",  "go",   "bun",    "kuv"};

/// One process of a snapshot, flattened for the verdict.
struct ProcessRecord {
    std::uint32_t pid = 0;
    std::string name;
    std::optional<std::uint32_t> parent_pid;
    bool parent_alive = false;
    std::optional<std::string> parent_name;  ///< present exactly when parent_alive
    bool interactive_parent = false;
    std::uint64_t memory_bytes = 0;
    std::uint64_t run_time_secs = 0;
    float cpu_percent = 0.0f;
    std::uint64_t start_ticks = 0;  ///< identity for signalling (see ProcessInfo)
};

/// True when `text` contains any of `words` (case-sensitive).
bool contains_any(std::string_view text, std::span<const std::string_view> words);

/// One record per process of an already refreshed table, in table order; `shell_words` is the
/// list the parent's name is tested against for `interactive_parent`.
std::vector<ProcessRecord> build_process_records(const ProcessTable& table,
                                                 std::span<const std::string_view> shell_words);

/// Refreshes the table a second time (the caller refreshed it once), at least `CPU_WINDOW`
/// after the first so that CPU figures cover a real span, and returns its records with
/// `SHELL_PARENT_NAMES`.
std::vector<ProcessRecord> take_process_snapshot(ProcessTable& table);

}  // namespace kuv
