#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/security/launch_agent.h"
#include "core/security/user_autostart.h"
#include "core/support/environment.h"

namespace kuv {

/// Where the scan looks. The real folders come from default_launch_agent_sources; tests point
/// every entry at a temp folder.
struct LaunchAgentSources {
    /// launchd job folders, read first, in this order.
    std::vector<std::filesystem::path> launchd_folders;
    /// Then the user's own XDG autostart entries and systemd user units.
    UserAutostartSources user;
};

/// The user's "Library/LaunchAgents" (only when HOME is set), then "/Library/LaunchAgents"
/// and "/Library/LaunchDaemons", exactly as written on every platform; then the autostart
/// entries and user units under XDG_CONFIG_HOME (when absolute, else HOME/.config), with PATH
/// for bare program names. System-wide folders are never read: the user does not own them.
LaunchAgentSources default_launch_agent_sources(const Environment& env);

/// One place the sentinel reads, for whoever must notice when it changes.
struct SentinelSource {
    std::filesystem::path path;  ///< may not exist yet
    bool is_folder = true;       ///< a folder whose entries are read; else one file
    /// Its "*.wants", "*.requires" and "*.d" subfolders are read too (a unit folder).
    bool with_children = false;
};

/// Every folder and file the scan of `sources` reads to find jobs, in scan order, including
/// those that do not exist yet. Files a job names itself (a unit's "EnvironmentFile=", the
/// programs) are not listed: they are known only once the job is read.
std::vector<SentinelSource> sentinel_sources(const LaunchAgentSources& sources);

/// The same for the real folders.
std::vector<SentinelSource> sentinel_sources(const Environment& env);

/// Every job file of the sources, in folder order and, within a folder, in listing order.
/// Never fails: a folder or file that cannot be read is skipped. Read-only; runs one
/// signature probe per job whose target exists, one after another.
std::vector<LaunchAgentRecord> scan_launch_agents(const LaunchAgentSources& sources,
                                                  const ToolRunner& run = run_child);

/// The scan of the real folders.
std::vector<LaunchAgentRecord> scan_launch_agents(const Environment& env);

}  // namespace kuv
