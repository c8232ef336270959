#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/security/launch_agent.h"
#include "core/support/recommended_action.h"

namespace kuv {

/// How dangerous a job looks; only Suspicious and Malicious ever reach a caller.
enum class ThreatLevel { Clean, LowRisk, Suspicious, Malicious };

/// "Clean", "LowRisk", "Suspicious" or "Malicious".
std::string_view threat_level_text(ThreatLevel level);

/// The rating of one record. `rationale` and `threat_level` are meaningful only when `action`
/// is Quarantine.
struct LaunchAgentVerdict {
    std::string label;
    std::string plist_path;
    std::string rationale;
    ThreatLevel threat_level = ThreatLevel::Clean;
    RecommendedAction action = RecommendedAction::Keep;
    std::filesystem::path plist_file;  ///< native path of the job file, for the move
    /// What moves with the job file, and the unit it belongs to (see LaunchAgentRecord).
    std::vector<std::filesystem::path> companions;
    std::string unit_name;
    /// How a job file the user cannot move is turned off for the user (see LaunchAgentRecord).
    std::optional<UserOverride> turn_off;
};

/// Rates a record with the first matching rule: missing target (Suspicious), interpreter fed
/// an inline or downloaded payload (Suspicious), unsigned run-at-load executable in a hidden or
/// temporary folder (Malicious); otherwise Keep. Pure.
LaunchAgentVerdict assess_launch_agent(const LaunchAgentRecord& record);

/// `Some("<escaped text>")` or `None`: backslashes and double quotes escaped, control
/// characters written as escapes.
std::string optional_form(const std::optional<std::string>& text);

}  // namespace kuv
