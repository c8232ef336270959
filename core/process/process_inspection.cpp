/*
 * Builds a report on one process from a table snapshot and turns it into JSON. inspect_process
 * looks up the row, its parent and its process tree, adds up the tree's memory, searches for
 * associated caches, and lets recommendations_for write advice from the finished figures. It reads
 * the table without refreshing it, so the command line and working folder appear only if the table
 * already holds them. process_inspection_json then maps the report to keys.
 */
#include "core/process/process_inspection.h"

#include <fmt/format.h>

#include "core/process/process_tree.h"
#include "core/support/rounding.h"

namespace kuv {
namespace {

std::string join_with_spaces(const std::vector<std::string>& parts) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += parts[i];
    }
    return joined;
}

// Reads the cache list, the cache total and the child count, so those must be filled in first. The
// last line is added in every case, so the list is never empty.
std::vector<std::string> recommendations_for(const ProcessInspection& inspection) {
    std::vector<std::string> out;
    if (!inspection.associated_caches.empty()) {
        out.push_back(
            fmt::format("Quarantine {} detected cache file(s) into APFS rollback vault ({:.1f} MB "
                        "reclaimable).",
                        inspection.associated_caches.size(), inspection.total_cache_mb));
    }
    if (inspection.child_count > 0) {
        out.push_back(fmt::format(
            "Send gentle pause (SIGSTOP) to throttle {} child worker(s) without killing state.",
            inspection.child_count));
    }
    out.emplace_back("Graceful SIGTERM triage with zero permanent deletion guarantee.");
    return out;
}

template <class T>
Json optional_json(const std::optional<T>& value) {
    // An absent value becomes null, which keeps its key in the object.
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string process_not_found_text(std::uint32_t pid) {
    return fmt::format("Process PID {} not found or has exited.", pid);
}

Result<ProcessInspection> inspect_process(const ProcessTable& table, std::uint32_t pid,
                                          const std::optional<std::filesystem::path>& home) {
    const ProcessInfo* process = table.find(pid);
    if (process == nullptr) return fail(process_not_found_text(pid));

    ProcessInspection out;
    out.pid = pid;
    out.name = process->name;
    out.exe_path = process->exe_path;
    out.cwd = process->cwd;
    // A row may hold no arguments, for instance when the refresh did not ask for them; the name
    // stands in then.
    out.cmd_preview =
        process->command_line.empty() ? process->name : join_with_spaces(process->command_line);
    out.cpu_percent = round1_f32(process->cpu_percent);
    out.memory_mb = rounded_mb(process->memory_bytes);
    out.run_time_secs = process->run_time_secs;
    out.parent_pid = process->parent_pid;
    if (process->parent_pid) {
        // A parent missing from the table leaves parent_name empty while parent_pid stays set.
        if (const ProcessInfo* parent = table.find(*process->parent_pid)) {
            out.parent_name = parent->name;
        }
    }

    std::vector<std::uint32_t> tree = collect_process_tree(table, pid);
    // The list is taken to begin with pid itself, so the first entry is dropped; begin() + 1 needs
    // a list that is not empty.
    out.child_pids.assign(tree.begin() + 1, tree.end());
    out.child_count = out.child_pids.size();
    std::uint64_t tree_bytes = process->memory_bytes;
    for (std::uint32_t child : out.child_pids) {
        // A pid without a row adds nothing. The sum stays in bytes and is rounded once at the end,
        // so the rounding errors of single processes do not pile up.
        if (const ProcessInfo* info = table.find(child)) tree_bytes += info->memory_bytes;
    }
    out.total_tree_memory_mb = rounded_mb(tree_bytes);

    std::optional<std::filesystem::path> cwd;
    if (process->cwd) cwd = std::filesystem::path(*process->cwd);
    out.associated_caches = find_associated_caches(process->name, process->command_line, cwd, home);
    for (const AssociatedCache& cache : out.associated_caches) {
        out.total_cache_bytes += cache.size_bytes;
    }
    out.total_cache_mb = rounded_mb(out.total_cache_bytes);
    out.recommendations = recommendations_for(out);
    return out;
}

Json process_inspection_json(const ProcessInspection& inspection) {
    Json caches = Json::array();
    for (const AssociatedCache& cache : inspection.associated_caches) {
        caches.push_back(associated_cache_json(cache));
    }
    Json out = Json::object();
    out["pid"] = inspection.pid;
    out["name"] = inspection.name;
    out["exe_path"] = optional_json(inspection.exe_path);
    out["cwd"] = optional_json(inspection.cwd);
    out["cmd_preview"] = inspection.cmd_preview;
    out["cpu_percent"] = json_f32(inspection.cpu_percent);
    out["memory_mb"] = json_f64(inspection.memory_mb);
    out["run_time_secs"] = inspection.run_time_secs;
    out["parent_pid"] = optional_json(inspection.parent_pid);
    out["parent_name"] = optional_json(inspection.parent_name);
    out["child_pids"] = inspection.child_pids;
    out["child_count"] = inspection.child_count;
    out["total_tree_memory_mb"] = json_f64(inspection.total_tree_memory_mb);
    out["associated_caches"] = std::move(caches);
    out["total_cache_bytes"] = inspection.total_cache_bytes;
    out["total_cache_mb"] = json_f64(inspection.total_cache_mb);
    out["recommendations"] = inspection.recommendations;
    return out;
}

}  // namespace kuv
