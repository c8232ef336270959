#include "core/process/process_telemetry.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/process/process_snapshot.h"
#include "core/process/process_verdict.h"
#include "core/support/rounding.h"

namespace kuv {
namespace {

constexpr std::size_t kActiveLimit = 50;
constexpr std::size_t kTopConsumers = 6;
constexpr double kAssumedTotalGb = 16.0;
constexpr double kMinFreeGb = 0.1;
constexpr double kWarningUsedGb = 13.0;
constexpr double kFallbackAppResidentMb = 88.0;

constexpr std::string_view GUI_APP_EXACT_NAMES[] = {"code",   "xcode",    "iterm2",
                                                    "docker", "terminal", "sublime_text"};
constexpr std::string_view GUI_APP_NAME_WORDS[] = {"intellij", "pycharm", "webstorm", "rustrover",
                                                   "zed"};

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

Json optional_json(const std::optional<std::uint32_t>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json optional_json(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

bool is_user_app_bundle(const std::optional<std::string>& exe) {
    return exe && exe->find(".app/Contents/MacOS") != std::string::npos &&
           exe->find("/System/Library/CoreServices") == std::string::npos;
}

std::string display_name_of(const std::string& name, const std::optional<std::string>& exe) {
    if (!exe) return name;
    std::size_t app = exe->find(".app");
    if (app == std::string::npos) return name;
    std::string_view before = std::string_view(*exe).substr(0, app);
    std::size_t slash = before.rfind('/');
    return std::string(slash == std::string_view::npos ? before : before.substr(slash + 1));
}

}  // namespace

Json active_processes_json(ProcessTable& table, bool include_targets, bool include_all) {
    refresh_process_table(table);

    std::unordered_map<std::uint32_t, std::uint64_t> child_counts;
    for (const ProcessInfo& info : table.processes()) {
        if (info.parent_pid) ++child_counts[*info.parent_pid];
    }

    struct Listed {
        bool zombie;
        double memory_mb;
        Json json;
    };
    std::vector<Listed> listed;
    for (const ProcessRecord& record : build_process_records(table, SHELL_PARENT_NAMES_SHORT)) {
        const bool zombie = classify_process(record).is_zombie();
        const bool dev = is_dev_name(record.name);
        const double memory_mb = rounded_mb(record.memory_bytes);
        if (!include_all && !zombie && !dev && !(record.cpu_percent > 2.0f || memory_mb > 30.0))
            continue;

        auto count = child_counts.find(record.pid);
        Json item = Json::object();
        item["pid"] = record.pid;
        item["name"] = record.name;
        item["cpu_percent"] = json_f32(round1_f32(record.cpu_percent));
        item["memory_mb"] = json_f64(memory_mb);
        item["parent_pid"] = optional_json(record.parent_pid);
        item["parent_name"] = optional_json(record.parent_name);
        item["child_count"] = count == child_counts.end() ? 0 : count->second;
        item["is_zombie"] = zombie;
        item["category"] = process_category(zombie, record.name, memory_mb);
        item["caches_detected"] = dev ? 1 : 0;
        if (include_targets) item["start_ticks"] = record.start_ticks;
        listed.push_back({zombie, memory_mb, std::move(item)});
    }

    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (a.zombie != b.zombie) return a.zombie;
        return a.memory_mb > b.memory_mb;
    });
    if (!include_all && listed.size() > kActiveLimit) listed.resize(kActiveLimit);

    Json out = Json::array();
    for (auto& entry : listed)
        out.push_back(std::move(entry.json));
    return out;
}

Json memory_stats_json(ProcessTable& table, std::uint32_t own_pid) {
    refresh_process_table(table);
    std::vector<ProcessRecord> records = take_process_snapshot(table);

    std::vector<ZombieItem> consumers;
    consumers.reserve(records.size());
    std::uint64_t total_bytes = 0;
    double app_resident_mb = kFallbackAppResidentMb;
    bool own_found = false;
    for (const ProcessRecord& record : records) {
        consumers.push_back(ZombieItem{record.pid, record.name, record.cpu_percent,
                                       rounded_mb(record.memory_bytes), ""});
        total_bytes += record.memory_bytes;
        if (!own_found && record.pid == own_pid) {
            own_found = true;
            app_resident_mb = rounded_mb(record.memory_bytes);
        }
    }
    std::stable_sort(
        consumers.begin(), consumers.end(),
        [](const ZombieItem& a, const ZombieItem& b) { return a.memory_mb > b.memory_mb; });
    if (consumers.size() > kTopConsumers) consumers.resize(kTopConsumers);

    const double used_gb = round1(static_cast<double>(total_bytes) / BYTES_PER_GB);
    const double free_gb =
        kAssumedTotalGb - used_gb > kMinFreeGb ? kAssumedTotalGb - used_gb : kMinFreeGb;

    Json out = Json::object();
    out["used_gb"] = json_f64(used_gb);
    out["free_gb"] = json_f64(free_gb);
    out["app_resident_mb"] = json_f64(app_resident_mb);
    out["pressure_level"] = used_gb > kWarningUsedGb ? "Warning" : "Normal";
    Json top = Json::array();
    for (const ZombieItem& item : consumers)
        top.push_back(to_json(item));
    out["top_consumers"] = std::move(top);
    return out;
}

Json gui_apps_json(ProcessTable& table) {
    refresh_process_table(table);

    struct Listed {
        double memory_mb;
        Json json;
    };
    std::vector<Listed> listed;
    std::set<std::string, std::less<>> names_seen;
    for (const ProcessInfo& info : table.processes()) {
        const std::string lower = lower_ascii(info.name);
        const bool exact =
            std::ranges::find(GUI_APP_EXACT_NAMES, lower) != std::end(GUI_APP_EXACT_NAMES);
        if (!exact && !contains_any(lower, GUI_APP_NAME_WORDS) &&
            !is_user_app_bundle(info.exe_path)) {
            continue;
        }
        if (!names_seen.insert(info.name).second) continue;

        const double memory_mb = rounded_mb(info.memory_bytes);
        Json item = Json::object();
        item["pid"] = info.pid;
        item["name"] = info.name;
        item["display_name"] = display_name_of(info.name, info.exe_path);
        item["exe_path"] = optional_json(info.exe_path);
        item["memory_mb"] = json_f64(memory_mb);
        item["cpu_percent"] = json_f32(round1_f32(info.cpu_percent));
        listed.push_back({memory_mb, std::move(item)});
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return a.memory_mb > b.memory_mb; });

    Json out = Json::array();
    for (auto& entry : listed)
        out.push_back(std::move(entry.json));
    return out;
}

}  // namespace kuv
