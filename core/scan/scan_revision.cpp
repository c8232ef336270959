/*
 * Rechecks a scan report against what still exists and drops the rows whose folder, property list
 * or process is gone. The work is done on a copy: each list is filtered through a test built on
 * the probe, and one flag gathers whether any row went. Only when it is set are the totals rebuilt
 * from the rows left. A row without a usable path or pid cannot be checked, so it stays.
 */
#include "core/scan/scan_revision.h"

#include <filesystem>
#include <limits>

#include "core/process/process_control.h"
#include "core/support/rounding.h"

namespace kuv {

namespace {

/// Keeps the items of `list` for which `keep` holds; says whether any was dropped.
template <class Keep>
bool keep_items(Json& list, Keep keep) {
    if (!list.is_array()) return false;
    Json kept = Json::array();
    for (auto& item : list) {
        if (keep(item)) kept.push_back(std::move(item));
    }
    // Kept items were moved out, but their emptied slots still count in `list`, so the sizes must
    // be compared before `list` is replaced.
    const bool dropped = kept.size() != list.size();
    list = std::move(kept);
    return dropped;
}

std::string text_of(const Json& item, const char* key) {
    const auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Json revise_scan_report(const Json& report, const ReportProbe& probe) {
    if (!report.is_object()) return report;
    Json revised = report;
    bool dropped = false;
    const auto folder_there = [&](const Json& item) {
        const std::string path = text_of(item, "path");
        return path.empty() || probe.path_exists(path);
    };
    dropped |= keep_items(revised["sludge_items"], folder_there);
    // The kept folders, where the page asked for them; a report without them stays without.
    if (revised.contains("kept_sludge_items")) {
        dropped |= keep_items(revised["kept_sludge_items"], folder_there);
    }
    dropped |= keep_items(revised["security_items"], [&](const Json& item) {
        const std::string path = text_of(item, "plist_path");
        return path.empty() || probe.path_exists(path);
    });
    dropped |= keep_items(revised["zombie_items"], [&](const Json& item) {
        const auto pid = item.find("pid");
        if (pid == item.end() || !pid->is_number_integer()) return true;
        const std::int64_t number = pid->get<std::int64_t>();
        // Checked before the cast below, which would wrap: 4294967296 would become pid 0 and ask
        // about another process.
        if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) return true;
        return probe.process_alive(static_cast<std::uint32_t>(number));
    });
    if (!dropped) return report;

    std::uint64_t bytes = 0;
    for (const auto& item : revised["sludge_items"]) {
        const auto size = item.find("size_bytes");
        if (size != item.end() && size->is_number_integer() && size->get<std::int64_t>() >= 0) {
            bytes += size->get<std::uint64_t>();
        }
    }
    revised["reclaimable_bytes"] = bytes;
    revised["reclaimable_gb"] = json_f64(round2(static_cast<double>(bytes) / BYTES_PER_GB));
    revised["zombie_procs_count"] = revised["zombie_items"].size();
    revised["suspicious_launch_count"] = revised["security_items"].size();
    return revised;
}

ReportProbe system_report_probe() {
    return ReportProbe{
        [](const std::string& path) {
            // With an error code the call does not throw; a path it cannot look at gets a type
            // other than not_found.
            std::error_code error;
            const auto status = std::filesystem::symlink_status(path, error);
            // Anything but a clear "not there" keeps the row: an unreadable folder may still hold
            // it.
            return !(status.type() == std::filesystem::file_type::not_found);
        },
        [](std::uint32_t pid) { return read_run_state(pid) != RunState::Gone; },
    };
}

}  // namespace kuv
