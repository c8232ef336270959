#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process/process_table.h"
#include "core/support/json.h"
#include "core/support/result.h"
#include "core/telemetry/caches/cache_catalogue.h"

namespace kuv {

/// The detail view of one process: what it is, its descendant tree and the caches it fills.
struct ProcessInspection {
    std::uint32_t pid = 0;
    std::string name;
    std::optional<std::string> exe_path;
    std::optional<std::string> cwd;
    std::string cmd_preview;   ///< arguments joined with spaces, or the name without any
    float cpu_percent = 0.0f;  ///< rounded to one decimal
    double memory_mb = 0.0;    ///< rounded to one decimal
    std::uint64_t run_time_secs = 0;
    std::optional<std::uint32_t> parent_pid;
    std::optional<std::string> parent_name;  ///< present when the parent is in the table
    std::vector<std::uint32_t> child_pids;   ///< every descendant, in discovery order
    std::uint64_t child_count = 0;
    double total_tree_memory_mb = 0.0;  ///< own and descendants' memory, rounded
    std::vector<AssociatedCache> associated_caches;
    std::uint64_t total_cache_bytes = 0;
    double total_cache_mb = 0.0;
    std::vector<std::string> recommendations;
};

/// "Process PID {pid} not found or has exited."
std::string process_not_found_text(std::uint32_t pid);

/// Inspects `pid` in an already refreshed table; `home` is the user's home folder for the cache
/// lookup (absent when HOME is unset or not UTF-8). Fails only with the not-found text.
Result<ProcessInspection> inspect_process(const ProcessTable& table, std::uint32_t pid,
                                          const std::optional<std::filesystem::path>& home);

/// The inspection as JSON, keys in the order of the struct's members.
Json process_inspection_json(const ProcessInspection& inspection);

}  // namespace kuv
