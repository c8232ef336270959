#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/security/launch_agent.h"
#include "core/security/threat_assessment.h"
#include "core/support/json.h"

namespace kuv {

/// A job recommended for quarantine, as the scan and the sweep report it.
struct SecurityItem {
    std::string label;
    std::string plist_path;
    ThreatLevel threat_level = ThreatLevel::Suspicious;
    std::string rationale;
};

/// What kind of job file a reported path is, in its own system's words, from its name:
/// "launchd job" (.plist), "autostart entry" (.desktop), "D-Bus session service" (a .service
/// in a dbus-1/services folder), "session environment file" (environment.d, the service
/// manager's user.conf), "user unit" (a unit file) or "user unit drop-in" (.conf); "startup
/// job" otherwise. Pages can tell the kind the same way.
std::string_view job_kind_text(std::string_view plist_path);

/// A job's rationale as people read it on this system. A launchd job's sentences are macOS's
/// and name its program in an optional form (`Some("/x")`); where launchd does not run, the
/// CLI, the pages and the alerts say so, name the program plainly and keep the reason. Every
/// other rationale, and every one on macOS, comes back as it is.
std::string job_rationale_text(std::string_view rationale, std::string_view plist_path);

/// {"label", "plist_path", "threat_level", "rationale"}, in that order, all strings.
Json to_json(const SecurityItem& item);

/// The verdicts of the records that are recommended for quarantine, in scan order.
std::vector<LaunchAgentVerdict> flagged_launch_agents(
    const std::vector<LaunchAgentRecord>& records);

/// The same filter, as the items the scan and the sweep report.
std::vector<SecurityItem> security_items(const std::vector<LaunchAgentRecord>& records);

}  // namespace kuv
