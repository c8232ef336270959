#include "core/security/security_item.h"

namespace kuv {

std::string_view job_kind_text(std::string_view plist_path) {
    const auto ends = [&](std::string_view suffix) { return plist_path.ends_with(suffix); };
    const auto has = [&](std::string_view part) {
        return plist_path.find(part) != std::string_view::npos;
    };
    if (ends(".plist")) return "launchd job";
    if (ends(".desktop")) return "autostart entry";
    if (has("/dbus-1/services/") && ends(".service")) return "D-Bus session service";
    if ((has("/environment.d/") && ends(".conf")) || ends("/systemd/user.conf") ||
        has("/systemd/user.conf.d/"))
        return "session environment file";
    if (ends(".service") || ends(".timer") || ends(".socket") || ends(".path")) return "user unit";
    if (ends(".conf")) return "user unit drop-in";
    return "startup job";
}

Json to_json(const SecurityItem& item) {
    Json j = Json::object();
    j["label"] = item.label;
    j["plist_path"] = item.plist_path;
    j["threat_level"] = std::string(threat_level_text(item.threat_level));
    j["rationale"] = item.rationale;
    return j;
}

std::vector<LaunchAgentVerdict> flagged_launch_agents(
    const std::vector<LaunchAgentRecord>& records) {
    std::vector<LaunchAgentVerdict> flagged;
    for (const auto& record : records) {
        auto verdict = assess_launch_agent(record);
        if (verdict.action == RecommendedAction::Quarantine) flagged.push_back(std::move(verdict));
    }
    return flagged;
}

std::vector<SecurityItem> security_items(const std::vector<LaunchAgentRecord>& records) {
    std::vector<SecurityItem> items;
    for (auto& verdict : flagged_launch_agents(records)) {
        items.push_back({std::move(verdict.label), std::move(verdict.plist_path),
                         verdict.threat_level, std::move(verdict.rationale)});
    }
    return items;
}

}  // namespace kuv
