#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/security/desktop_entry.h"
#include "core/security/launch_agent.h"

namespace kuv {

/// Where a Linux session looks for what the user starts at login.
struct UserAutostartSources {
    std::optional<std::filesystem::path> autostart_folder;     ///< XDG autostart entries
    std::optional<std::filesystem::path> systemd_user_folder;  ///< systemd user units
    std::vector<std::filesystem::path> search_path;            ///< PATH, absolute entries only
    std::string home;                                          ///< for the unit specifier %h
    /// The files of KUV's own installation: an entry starting one of these very files (KUV's
    /// login entry from a user build, which no package owns) counts as signed.
    std::vector<std::filesystem::path> own_programs;
};

/// The first executable regular file named `name` in the search path, as the session finds it.
std::optional<std::filesystem::path> find_in_search_path(
    const std::string& name, const std::vector<std::filesystem::path>& search_path);

/// The record of one autostart entry (label "Name=" else the file stem; "Exec=" arguments;
/// a bare program name looked up in the search path; at login unless Hidden, disabled, or
/// its TryExec program is missing). `target_exists`/`is_unsigned` wait for the probe. Pure
/// apart from the search-path lookups.
LaunchAgentRecord autostart_record(const std::filesystem::path& file, const DesktopEntry& entry,
                                   const UserAutostartSources& sources);

/// The names of the units that some "*.wants/" or "*.requires/" folder of the tree links to.
std::set<std::string> enabled_unit_names(const std::filesystem::path& systemd_user_folder);

/// Whether a unit is started at login, given the enabled names (a template "x@.service" is
/// enabled through any of its instances "x@….service").
bool unit_enabled(const std::string& unit_name, const std::set<std::string>& enabled);

/// Fills `target_exists` and `is_unsigned` for a Linux entry: the target must be an absolute
/// path that exists (a name the search path did not find is missing); it counts as signed when
/// it is a regular file that an installed package owns ("dpkg -S <path>" exits 0).
void probe_package_ownership(LaunchAgentRecord& record, const ToolRunner& run = run_child);

/// Appends the records of both user sources, autostart entries first, each folder in listing
/// order. Never fails; unreadable or malformed files are skipped.
void scan_user_autostart(const UserAutostartSources& sources, const ToolRunner& run,
                         std::vector<LaunchAgentRecord>& out);

}  // namespace kuv
