#include "core/process/process_verdict.h"

#include <fmt/format.h>

#include "core/support/rounding.h"

namespace kuv {
namespace {

constexpr float kHotCpuPercent = 75.0f;
constexpr std::uint64_t kLongRunSecs = 1800;
constexpr std::uint64_t kBigMemoryBytes = 2147483648ULL;  // 2 GiB

std::string leaked_rationale(const ProcessRecord& r) {
    // fmt rounds the exact binary value of the float, ties to even, as the texts require.
    return fmt::format(
        "Worker PID {} ('{}') has leaked {:.2f} GB RAM and continues burning "
        "{:.1f}% CPU.",
        r.pid, r.name, static_cast<double>(r.memory_bytes) / BYTES_PER_GB, r.cpu_percent);
}

}  // namespace

ProcessVerdict classify_process(const ProcessRecord& r) {
    const bool hot = r.cpu_percent > kHotCpuPercent;  // false for NaN
    const bool long_running = r.run_time_secs > kLongRunSecs;
    const bool big = r.memory_bytes > kBigMemoryBytes;
    const bool dev = contains_any(r.name, DEV_TOOL_NAMES);
    const bool pid1 = r.parent_pid == 1u;
    const bool ide = r.parent_name.has_value() && contains_any(*r.parent_name, IDE_PARENT_NAMES);
    const bool detached = !r.parent_alive || (pid1 && !ide);

    if (detached && !r.interactive_parent && hot) {
        if (long_running) {
            return {
                fmt::format("Orphaned worker PID {} ('{}') running detached with {:.1f}% CPU "
                            "for >{}m.",
                            r.pid, r.name, r.cpu_percent, r.run_time_secs / 60)};
        }
        if (dev && big) return {leaked_rationale(r)};
    }
    if (pid1 && dev && hot && big) return {leaked_rationale(r)};
    return {};
}

bool is_dev_name(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return contains_any(lower, DEV_CATEGORY_WORDS);
}

std::string_view process_category(bool is_zombie, std::string_view name, double memory_mb) {
    if (is_zombie) return "zombie";
    if (is_dev_name(name)) return "dev_tool";
    if (memory_mb > 150.0) return "memory_heavy";
    return "system";
}

Json to_json(const ZombieItem& item) {
    Json out = Json::object();
    out["pid"] = item.pid;
    out["name"] = item.name;
    out["cpu_percent"] = json_f32(item.cpu_percent);
    out["memory_mb"] = json_f64(item.memory_mb);
    out["rationale"] = item.rationale;
    return out;
}

ZombieItem make_zombie_item(const ProcessRecord& record, std::string rationale) {
    return ZombieItem{record.pid, record.name, record.cpu_percent,
                      static_cast<double>(record.memory_bytes) / BYTES_PER_MB,
                      std::move(rationale)};
}

}  // namespace kuv
