#include "desktop/state_events.h"

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/process/proc_stat.h"
#include "core/support/rounding.h"

namespace kuv {

std::vector<std::string_view> topics_changed_by(std::string_view command) {
    struct Entry {
        std::string_view command;
        std::vector<std::string_view> topics;
    };
    static const std::vector<Entry> table = {
        {"kuv_sweep", {TOPIC_VAULT, TOPIC_PROCESSES, TOPIC_AGENTS, TOPIC_SLUDGE}},
        {"kuv_sweep_sludge", {TOPIC_VAULT, TOPIC_SLUDGE}},
        {"kuv_quarantine_security", {TOPIC_VAULT, TOPIC_AGENTS}},
        // Caches belong to processes: the inspector and the process list show them.
        {"kuv_quarantine_caches", {TOPIC_VAULT, TOPIC_SLUDGE, TOPIC_PROCESSES}},
        // A restored item is back where it was: a folder, a cache or a launch agent.
        {"kuv_quarantine_restore", {TOPIC_VAULT, TOPIC_SLUDGE, TOPIC_AGENTS}},
        {"kuv_quarantine_purge", {TOPIC_VAULT}},
        {"kuv_chill_procs", {TOPIC_PROCESSES}},
        {"kuv_chill_process", {TOPIC_PROCESSES}},
        {"kuv_thaw_process", {TOPIC_PROCESSES}},
    };
    for (const auto& entry : table) {
        if (entry.command == command) return entry.topics;
    }
    return {};
}

namespace {

/// Keeps the items of `list` for which `keep` holds; says whether any was dropped.
template <class Keep>
bool keep_items(Json& list, Keep keep) {
    if (!list.is_array()) return false;
    Json kept = Json::array();
    for (auto& item : list) {
        if (keep(item)) kept.push_back(std::move(item));
    }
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
            std::error_code error;
            const auto status = std::filesystem::symlink_status(path, error);
            // Anything but a clear "not there" keeps the row: an unreadable folder may still hold
            // it.
            return !(status.type() == std::filesystem::file_type::not_found);
        },
        [](std::uint32_t pid) { return read_run_state(pid) != RunState::Gone; },
    };
}

RunState read_run_state(std::uint32_t pid) {
#ifdef __linux__
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (!file) return RunState::Gone;
    std::stringstream text;
    text << file.rdbuf();
    const auto stat = parse_proc_stat(text.str());
    if (!stat) return RunState::Gone;
    switch (stat->state) {
        case 'Z':
        case 'X':
        case 'x':
            return RunState::Gone;
        case 'T':
        case 't':
            return RunState::Paused;
        default:
            return RunState::Running;
    }
#else
    (void)pid;
    return RunState::Running;
#endif
}

const char* run_state_name(RunState state) {
    switch (state) {
        case RunState::Paused:
            return "paused";
        case RunState::Gone:
            return "gone";
        case RunState::Running:
            break;
    }
    return "running";
}

int open_exit_descriptor(std::uint32_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace kuv
