#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/security/desktop_entry.h"
#include "core/security/launch_agent.h"
#include "core/security/package_ownership.h"

namespace kuv {

/// One folder of the systemd user unit search path.
struct UnitFolder {
    std::filesystem::path path;
    /// The user can write it: its units and drop-ins are the user's own and may be reported.
    /// Other folders are read only to complete those (a package's unit under a user's drop-in)
    /// and to learn what is enabled.
    bool user = false;
};

/// Where a Linux session looks for what the user starts at login.
struct UserAutostartSources {
    std::optional<std::filesystem::path> autostart_folder;  ///< XDG autostart entries
    /// The administrator's autostart folders ($XDG_CONFIG_DIRS/autostart, /etc/xdg/autostart),
    /// of which only entries no package ships and the user has not overridden are judged.
    std::vector<std::filesystem::path> system_autostart_folders;
    std::vector<UnitFolder> unit_folders;  ///< the unit search path, highest precedence first
    /// The user's environment.d folder: every "*.conf" there sets variables for the session and
    /// every unit of the user's service manager.
    std::optional<std::filesystem::path> environment_folder;
    /// The user's service manager settings ("user.conf"); its "user.conf.d/*.conf" beside it.
    std::optional<std::filesystem::path> manager_config;
    /// Folders of D-Bus session service files the user can write; the session bus starts
    /// their "Exec=" on demand.
    std::vector<std::filesystem::path> dbus_service_folders;
    std::vector<std::filesystem::path> search_path;  ///< PATH, absolute entries only
    std::string home;                                ///< for %h and per-user install places
    std::string runtime_dir;                         ///< XDG_RUNTIME_DIR, for %t
    std::filesystem::path package_lists = DPKG_FILE_LISTS;
    /// The files of KUV's own installation: a job starting one of these very files (KUV's
    /// login entry from a user build, which no package owns) counts as owned.
    std::vector<std::filesystem::path> own_programs;
};

/// The user unit search path systemd reads, highest precedence first: the user's control and
/// configuration folders, the administrator's, the user's runtime folders (when
/// `runtime_dir` is known: units that exist until the next boot), the user's data folder, the
/// packages'. Generator output is left out: generators are system programs translating other
/// sources (autostart entries) the sentinel reads itself.
std::vector<UnitFolder> default_unit_folders(
    const std::filesystem::path& config_home, const std::filesystem::path& data_home,
    const std::optional<std::filesystem::path>& runtime_dir = std::nullopt);

/// True when `path` is a regular file (links followed) that this process may execute.
bool is_executable_file(const std::filesystem::path& path);

/// The first executable regular file named `name` in the search path, as the session finds it.
std::optional<std::filesystem::path> find_in_search_path(
    const std::string& name, const std::vector<std::filesystem::path>& search_path);

/// The record of one autostart entry (label "Name=" else the file stem; "Exec=" arguments and
/// the commands they start; at login unless Hidden, disabled, or its TryExec program is
/// missing). Existence and ownership wait for resolve_linux_jobs. Pure apart from the
/// search-path lookups.
LaunchAgentRecord autostart_record(const std::filesystem::path& file, const DesktopEntry& entry,
                                   const UserAutostartSources& sources);

/// The names of the units that some "*.wants/" or "*.requires/" folder of the folders links to.
std::set<std::string> enabled_unit_names(const std::vector<UnitFolder>& folders);

/// Whether a unit is started at login, given the enabled names (a template "x@.service" is
/// enabled through any of its instances "x@….service").
bool unit_enabled(const std::string& unit_name, const std::set<std::string>& enabled);

/// Fills every command's program (a bare name through the search path, a relative path from
/// the home folder), script (from the home folder), existence, and package ownership, with one
/// pass over the package file lists for all records together.
void resolve_linux_jobs(std::vector<LaunchAgentRecord>& records,
                        const UserAutostartSources& sources);

/// The same, asking in the same pass which of `job_files` a package ships; returns those.
std::set<std::string> resolve_jobs(std::vector<LaunchAgentRecord>& records,
                                   const UserAutostartSources& sources,
                                   const std::set<std::string>& job_files);

/// How `record`'s job file is turned off for the user when it lies in a system folder, decided
/// by the folder (never by whether this process could write there): an administrator's
/// autostart entry ($XDG_CONFIG_DIRS/autostart) by an entry of the same name in the user's
/// autostart folder, a unit file in a folder the user does not own by a masking link in the
/// user's unit folder (`~/.config/systemd/user`). Nothing for the user's own files, for other
/// kinds of job, and where the user has no such folder.
std::optional<UserOverride> turn_off_for(const LaunchAgentRecord& record,
                                         const UserAutostartSources& sources);

/// Appends the records of every source, each resolved: the user's autostart entries (in listing
/// order), the administrator's that no package ships and the user did not override, the
/// services of the user's units (by name) and the drop-ins they share, the session's
/// environment files, the user's D-Bus session services. Never fails; unreadable or
/// malformed files are skipped, files too large to read are reported as such.
void scan_user_autostart(const UserAutostartSources& sources, std::vector<LaunchAgentRecord>& out);

}  // namespace kuv
