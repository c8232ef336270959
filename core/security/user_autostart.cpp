#include "core/security/user_autostart.h"

#include <algorithm>
#include <map>

#include "core/security/entry_file.h"
#include "core/security/file_place.h"
#include "core/security/job_command.h"
#include "core/security/systemd_unit.h"
#include "core/support/entry_status.h"
#include "core/support/utf8.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

// The program a target names: a bare name through the search path, anything else as written.
std::string resolve_target(const std::string& program, const UserAutostartSources& sources) {
    if (program.find('/') != std::string::npos) return program;
    if (auto found = find_in_search_path(program, sources.search_path)) return found->string();
    return program;
}

// The first command's words become the record's arguments and target; every command the
// line starts (wrappers taken off) is added to the record's commands.
void add_command_line(LaunchAgentRecord& record, const std::string& key,
                      const std::vector<std::string>& words,
                      const std::vector<std::string>& environment,
                      const UserAutostartSources& sources) {
    if (words.empty()) return;
    if (record.commands.empty() && record.program_arguments.empty()) {
        record.program_arguments = words;
        record.target = resolve_target(words.front(), sources);
    }
    for (auto& command : unwrap_command(words, environment, sources.home)) {
        command.key = key;
        record.commands.push_back(std::move(command));
    }
}

LaunchAgentRecord too_large_record(const fs::path& file, JobSource source, std::string label,
                                   const std::string& home) {
    LaunchAgentRecord record;
    record.plist_file = file;
    record.plist_path = path_text(file);
    record.label = std::move(label);
    record.source = source;
    record.too_large = true;
    record.home = home;
    record.footprint = {file};
    return record;
}

// A job file that is a link leading into a place others can write: whoever can write there
// decides what the job runs. A masked unit (a link to /dev/null) starts nothing.
void note_link(LaunchAgentRecord& record) {
    std::error_code ec;
    if (!fs::is_symlink(record.plist_file, ec)) return;
    const fs::path target = fs::canonical(record.plist_file, ec);
    if (ec || !fs::is_regular_file(target, ec)) return;
    if (others_can_write(target, record.home)) record.link_open_to_others = path_text(target);
}

// The entries of one autostart folder whose names no earlier folder had (an entry of the user's
// hides the administrator's of the same name).
void scan_autostart_folder(const fs::path& folder, const UserAutostartSources& sources,
                           std::set<std::string>& seen, std::vector<LaunchAgentRecord>& out) {
    for (const auto& file : list_folder(folder)) {
        if (file_extension(file.filename().string()) != "desktop") continue;
        if (!seen.insert(file.filename().string()).second) continue;
        const auto bytes = read_entry_file(file);
        if (!bytes) {
            if (is_too_large(bytes.error())) {
                out.push_back(too_large_record(file, JobSource::AutostartEntry,
                                               label_from_file_name(file), sources.home));
            }
            continue;
        }
        const auto entry = parse_desktop_entry(*bytes);
        if (!entry) continue;
        out.push_back(autostart_record(file, *entry, sources));
    }
}

// ---- systemd user units ----

constexpr std::string_view UNIT_TYPES[] = {"service", "timer", "path", "socket"};

struct UnitFile {
    fs::path file;
    bool user = false;
};

// One unit file or drop-in, read; nothing when it cannot be read or parsed. A user's file
// beyond the size limit sets `too_large`.
std::optional<std::vector<UnitAssignment>> read_unit_file(const UnitFile& unit, bool& too_large) {
    const auto bytes = read_entry_file(unit.file);
    if (!bytes) {
        too_large = too_large || (unit.user && is_too_large(bytes.error()));
        return std::nullopt;
    }
    return parse_unit_file(*bytes);
}

// What the search path holds: for each unit name the file that wins (the first folder's), and
// for each drop-in folder name the folders that have one, in precedence order.
struct UnitTree {
    std::vector<std::string> names;  // in the order first seen
    std::map<std::string, UnitFile> files;
    std::map<std::string, std::vector<UnitFile>> dropin_dirs;
    // The links of the ".wants"/".requires" folders, by the unit name they enable.
    std::map<std::string, std::vector<fs::path>> enabling_links;
};

UnitTree read_unit_tree(const std::vector<UnitFolder>& folders) {
    UnitTree tree;
    for (const auto& folder : folders) {
        for (const auto& entry : list_folder(folder.path)) {
            const std::string name = entry.filename().string();
            std::error_code ec;
            if ((name.ends_with(".wants") || name.ends_with(".requires")) &&
                fs::is_directory(entry, ec)) {
                for (const auto& link : list_folder(entry))
                    tree.enabling_links[link.filename().string()].push_back(link);
                continue;
            }
            if (name.ends_with(".d") && fs::is_directory(entry, ec)) {
                tree.dropin_dirs[name].push_back({entry, folder.user});
                continue;
            }
            const std::string type = file_extension(name);
            if (std::find(std::begin(UNIT_TYPES), std::end(UNIT_TYPES), type) ==
                std::end(UNIT_TYPES))
                continue;
            if (tree.files.contains(name)) continue;
            tree.files[name] = {entry, folder.user};
            tree.names.push_back(name);
        }
    }
    return tree;
}

struct DropinDir {
    std::string name;
    bool shared = false;  // applies to units of other names too: type-wide or a dash prefix
};

// The drop-in folders that apply to a unit, most specific first: "<name>.d", the template's
// "<prefix>@.<type>.d", each dash-truncated prefix ("a-b-.service.d" for "a-b-c.service"),
// then the type-wide "<type>.d".
std::vector<DropinDir> dropin_dir_names(const std::string& name) {
    std::vector<DropinDir> out{{name + ".d", false}};
    const auto dot = name.rfind('.');
    const std::string type = name.substr(dot + 1);
    const std::string stem = name.substr(0, dot);
    if (const auto at = stem.find('@'); at != std::string::npos && at + 1 < stem.size())
        out.push_back({stem.substr(0, at + 1) + "." + type + ".d", false});
    for (auto dash = stem.rfind('-'); dash != std::string::npos && dash > 0;
         dash = stem.rfind('-', dash - 1)) {
        out.push_back({stem.substr(0, dash + 1) + "." + type + ".d", true});
    }
    out.push_back({type + ".d", true});
    return out;
}

// The drop-ins of a unit in the order systemd applies them: sorted by file name across all
// their folders, where a name in a folder of higher precedence hides the same name elsewhere.
// With `own_only`, the drop-ins shared with other units are left out: they are judged once, on
// their own.
std::vector<UnitFile> dropins_of(const std::string& name, const UnitTree& tree, bool own_only) {
    std::map<std::string, UnitFile> by_name;
    for (const auto& dir_name : dropin_dir_names(name)) {
        const auto it = tree.dropin_dirs.find(dir_name.name);
        if (it == tree.dropin_dirs.end()) continue;
        for (const auto& dir : it->second) {
            for (const auto& file : list_folder(dir.file)) {
                const std::string base = file.filename().string();
                if (!base.ends_with(".conf")) continue;
                const bool inserted = by_name.try_emplace(base, UnitFile{file, dir.user}).second;
                if (inserted && own_only && dir_name.shared) by_name[base].file.clear();
            }
        }
    }
    std::vector<UnitFile> out;
    for (auto& [base, file] : by_name)
        if (!file.file.empty()) out.push_back(std::move(file));
    return out;
}

// A unit's file and drop-ins applied in order; `last_user_file` is the user's last file that
// was applied. Nothing when the unit has no readable file.
struct MergedUnit {
    ServiceUnit unit;
    bool main_is_user = false;
    std::optional<fs::path> last_user_file;
    std::vector<fs::path> user_dropins;
    std::vector<fs::path> too_large_files;
};

std::optional<MergedUnit> merge_unit(const std::string& name, const UnitTree& tree,
                                     bool own_only = true) {
    const auto main = tree.files.find(name);
    if (main == tree.files.end()) return std::nullopt;
    MergedUnit merged;
    merged.main_is_user = main->second.user;
    bool too_large = false;
    const auto main_assignments = read_unit_file(main->second, too_large);
    if (too_large) merged.too_large_files.push_back(main->second.file);
    if (!main_assignments) return too_large ? std::optional(std::move(merged)) : std::nullopt;
    merged.unit.apply(*main_assignments);
    if (main->second.user) merged.last_user_file = main->second.file;
    for (const auto& dropin : dropins_of(name, tree, own_only)) {
        bool dropin_too_large = false;
        const auto assignments = read_unit_file(dropin, dropin_too_large);
        if (dropin_too_large) merged.too_large_files.push_back(dropin.file);
        if (!assignments) continue;
        merged.unit.apply(*assignments);
        if (dropin.user) {
            merged.last_user_file = dropin.file;
            merged.user_dropins.push_back(dropin.file);
        }
    }
    return merged;
}

// The services started at login: enabled ones, and those an enabled timer, path or socket
// unit starts ("Unit="/"Service=", else the unit of the same name; a socket with "Accept=yes"
// starts an instance of "<name>@.service" per connection).
// `triggered_by`, when given, learns for each service the enabled units that start it.
std::set<std::string> started_at_login(
    const UnitTree& tree, const std::set<std::string>& enabled,
    std::map<std::string, std::vector<std::string>>* triggered_by = nullptr) {
    std::set<std::string> started;
    for (const auto& name : tree.names) {
        if (!unit_enabled(name, enabled)) continue;
        if (name.ends_with(".service")) {
            started.insert(name);
            continue;
        }
        const std::string stem = name.substr(0, name.rfind('.'));
        std::string service = stem + ".service";
        if (const auto merged = merge_unit(name, tree, false); merged) {
            if (merged->unit.accept && name.ends_with(".socket")) {
                service = stem + "@.service";
            } else if (merged->unit.triggers) {
                service = *merged->unit.triggers;
            }
        }
        if (triggered_by != nullptr) (*triggered_by)[service].push_back(name);
        started.insert(service);
    }
    return started;
}

// The instance names of a template ("x@.service") that are started: enabled through a link or
// named by a timer, path or socket.
std::vector<std::string> instances_of(const std::string& template_name,
                                      const std::set<std::string>& enabled,
                                      const std::set<std::string>& started) {
    const auto at = template_name.find("@.");
    std::vector<std::string> out;
    if (at == std::string::npos) return out;
    const std::string prefix = template_name.substr(0, at + 1);
    const std::string suffix = template_name.substr(at + 1);
    for (const auto* names : {&enabled, &started}) {
        for (auto it = names->lower_bound(prefix); it != names->end() && it->starts_with(prefix);
             ++it) {
            if (it->ends_with(suffix) && it->size() > prefix.size() + suffix.size() &&
                std::find(out.begin(), out.end(), *it) == out.end())
                out.push_back(*it);
        }
    }
    return out;
}

// The assignments of a unit's "EnvironmentFile=" files; each file read is added to `files`.
std::vector<std::string> environment_file_assignments(const ServiceUnit& unit,
                                                      const UnitSpecifiers& specifiers,
                                                      std::vector<fs::path>& files) {
    std::vector<std::string> out;
    for (const auto& value : unit.environment_files) {
        const auto words = split_exec_start(value, specifiers);  // takes the "-" off
        if (!words || words->size() != 1) continue;
        const fs::path file = words->front();
        const auto bytes = read_entry_file(file);
        if (!bytes) continue;
        files.push_back(file);
        for (auto& assignment : parse_environment_file(*bytes))
            out.push_back(std::move(assignment));
    }
    return out;
}

// The commands of a merged service under one instance name, into `record`.
void add_service_commands(LaunchAgentRecord& record, const ServiceUnit& unit,
                          const UnitSpecifiers& specifiers, const UserAutostartSources& sources) {
    std::vector<std::string> environment;
    for (const auto& value : unit.environment) {
        for (auto& assignment : split_environment(value, specifiers))
            environment.push_back(std::move(assignment));
    }
    std::vector<fs::path> files;
    for (auto& assignment : environment_file_assignments(unit, specifiers, files))
        environment.push_back(std::move(assignment));
    for (const auto& file : files)
        if (std::find(record.footprint.begin(), record.footprint.end(), file) ==
            record.footprint.end())
            record.footprint.push_back(file);
    for (const auto& [key, line] : unit.command_lines()) {
        if (auto words = split_exec_start(line, specifiers))
            add_command_line(record, key, *words, environment, sources);
    }
}

// Commands that differ only in the instance they came from are one command.
void drop_repeated_commands(LaunchAgentRecord& record) {
    std::vector<JobCommand> unique;
    for (auto& command : record.commands) {
        const bool seen = std::any_of(unique.begin(), unique.end(), [&](const JobCommand& c) {
            return c.key == command.key && c.arguments == command.arguments &&
                   c.environment == command.environment;
        });
        if (!seen) unique.push_back(std::move(command));
    }
    record.commands = std::move(unique);
}

// A drop-in shared by several units ("service.d/x.conf", "app-.service.d/x.conf") that the
// user wrote, judged once on its own: what it adds runs in every service it applies to.
void scan_shared_dropins(const UnitTree& tree, const std::set<std::string>& started,
                         const UserAutostartSources& sources, std::vector<LaunchAgentRecord>& out) {
    for (const auto& [dir_name, dirs] : tree.dropin_dirs) {
        const bool type_wide = dir_name == "service.d";
        const bool dash_prefix = dir_name.ends_with("-.service.d");
        if (!type_wide && !dash_prefix) continue;
        const std::string prefix =
            type_wide ? "" : dir_name.substr(0, dir_name.size() - std::string(".service.d").size());
        const bool applies_at_login =
            std::any_of(started.begin(), started.end(), [&](const std::string& name) {
                return name.ends_with(".service") && name.starts_with(prefix);
            });
        for (const auto& dir : dirs) {
            if (!dir.user) continue;
            for (const auto& file : list_folder(dir.file)) {
                if (!file.filename().string().ends_with(".conf")) continue;
                bool too_large = false;
                const auto assignments = read_unit_file({file, true}, too_large);
                if (too_large) {
                    out.push_back(
                        too_large_record(file, JobSource::UserUnit, dir_name, sources.home));
                    continue;
                }
                if (!assignments) continue;
                ServiceUnit unit;
                unit.apply(*assignments);
                LaunchAgentRecord record;
                record.source = JobSource::UserUnit;
                record.home = sources.home;
                record.plist_file = file;
                record.plist_path = path_text(file);
                record.label = is_valid_utf8(dir_name) ? dir_name : "unknown";
                record.run_at_load = applies_at_login;
                record.footprint = {file};
                const UnitSpecifiers specifiers{sources.home, "unit.service", sources.runtime_dir};
                // Variables it sets reach every service it applies to, commands or not.
                for (const auto& value : unit.environment)
                    for (auto& assignment : split_environment(value, specifiers))
                        record.environment.push_back(std::move(assignment));
                std::vector<fs::path> files;
                for (auto& assignment : environment_file_assignments(unit, specifiers, files))
                    record.environment.push_back(std::move(assignment));
                add_service_commands(record, unit, specifiers, sources);
                if (record.commands.empty() && record.environment.empty()) continue;
                note_link(record);
                out.push_back(std::move(record));
            }
        }
    }
}

// What a quarantine of the unit `name` (its file in a user folder) takes with it: every link
// in a ".wants"/".requires" folder of a user folder that enables it, one of its instances or a
// unit that starts it, and its own drop-in folders in the user folders.
std::vector<fs::path> unit_companions(
    const std::string& name, const std::vector<std::string>& instances, const UnitTree& tree,
    const std::map<std::string, std::vector<std::string>>& triggered_by,
    const std::vector<UnitFolder>& folders) {
    std::set<fs::path> user_folders;
    for (const auto& folder : folders)
        if (folder.user) user_folders.insert(folder.path);
    std::vector<std::string> enablers{name};
    enablers.insert(enablers.end(), instances.begin(), instances.end());
    for (std::size_t i = 0, n = enablers.size(); i < n; ++i) {
        if (const auto it = triggered_by.find(enablers[i]); it != triggered_by.end())
            enablers.insert(enablers.end(), it->second.begin(), it->second.end());
    }
    std::vector<fs::path> out;
    const auto add = [&](const fs::path& path) {
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    };
    for (const auto& enabler : enablers) {
        const auto links = tree.enabling_links.find(enabler);
        if (links == tree.enabling_links.end()) continue;
        for (const auto& link : links->second)
            if (user_folders.contains(link.parent_path().parent_path())) add(link);
    }
    if (const auto dirs = tree.dropin_dirs.find(name + ".d"); dirs != tree.dropin_dirs.end()) {
        for (const auto& dir : dirs->second)
            if (dir.user) add(dir.file);
    }
    return out;
}

void scan_units(const UserAutostartSources& sources, std::vector<LaunchAgentRecord>& out) {
    const UnitTree tree = read_unit_tree(sources.unit_folders);
    std::set<std::string> enabled;
    for (const auto& [name, links] : tree.enabling_links)
        enabled.insert(name);
    std::map<std::string, std::vector<std::string>> triggered_by;
    const auto started = started_at_login(tree, enabled, &triggered_by);
    for (const auto& name : tree.names) {
        if (!name.ends_with(".service")) continue;
        const auto merged = merge_unit(name, tree);
        if (!merged) continue;
        const std::string label = is_valid_utf8(name) ? name : "unknown";
        for (const auto& file : merged->too_large_files)
            out.push_back(too_large_record(file, JobSource::UserUnit, label, sources.home));
        // Only what the user wrote is reported: a package's unit untouched by the user is not.
        if (!merged->last_user_file || !merged->unit.has_service) continue;

        LaunchAgentRecord record;
        record.source = JobSource::UserUnit;
        record.home = sources.home;
        record.plist_file =
            merged->main_is_user ? tree.files.at(name).file : *merged->last_user_file;
        record.plist_path = path_text(record.plist_file);
        record.label = label;
        record.run_at_load = started.contains(name) || unit_enabled(name, started);
        record.footprint.push_back(record.plist_file);
        for (const auto& dropin : merged->user_dropins)
            if (dropin != record.plist_file) record.footprint.push_back(dropin);
        const auto instances = instances_of(name, enabled, started);
        for (const auto& unit_name : instances) {
            if (const auto links = tree.enabling_links.find(unit_name);
                links != tree.enabling_links.end())
                record.footprint.insert(record.footprint.end(), links->second.begin(),
                                        links->second.end());
        }
        if (const auto links = tree.enabling_links.find(name); links != tree.enabling_links.end())
            record.footprint.insert(record.footprint.end(), links->second.begin(),
                                    links->second.end());
        record.unit_name = name;
        // Only the unit itself takes its links and drop-ins along; a user's drop-in over a
        // package's unit moves alone.
        if (merged->main_is_user)
            record.companions =
                unit_companions(name, instances, tree, triggered_by, sources.unit_folders);
        // A template runs as its instances: %i and %I are theirs.
        for (const auto& unit_name :
             instances.empty() ? std::vector<std::string>{label} : instances)
            add_service_commands(record, merged->unit,
                                 {sources.home, unit_name, sources.runtime_dir}, sources);
        drop_repeated_commands(record);
        note_link(record);
        out.push_back(std::move(record));
    }
    scan_shared_dropins(tree, started, sources, out);
}

// ---- the session's environment ----

LaunchAgentRecord environment_record(const fs::path& file, std::vector<std::string> environment,
                                     const UserAutostartSources& sources) {
    LaunchAgentRecord record;
    record.source = JobSource::SessionEnvironment;
    record.home = sources.home;
    record.plist_file = file;
    record.plist_path = path_text(file);
    record.label = label_from_file_name(file);
    record.run_at_load = true;
    record.environment = std::move(environment);
    record.footprint = {file};
    note_link(record);
    return record;
}

// The user's environment.d files (read by the service manager for every unit and by the
// session), and the service manager's own "DefaultEnvironment=" in user.conf and
// user.conf.d/*.conf.
void scan_session_environment(const UserAutostartSources& sources,
                              std::vector<LaunchAgentRecord>& out) {
    const auto sorted_confs = [](const fs::path& folder) {
        std::vector<fs::path> files;
        for (const auto& file : list_folder(folder))
            if (file.filename().string().ends_with(".conf")) files.push_back(file);
        std::sort(files.begin(), files.end());
        return files;
    };
    if (sources.environment_folder) {
        for (const auto& file : sorted_confs(*sources.environment_folder)) {
            const auto bytes = read_entry_file(file);
            if (!bytes) {
                if (is_too_large(bytes.error()))
                    out.push_back(too_large_record(file, JobSource::SessionEnvironment,
                                                   label_from_file_name(file), sources.home));
                continue;
            }
            auto environment = parse_environment_file(*bytes);
            if (!environment.empty())
                out.push_back(environment_record(file, std::move(environment), sources));
        }
    }
    if (sources.manager_config) {
        std::vector<fs::path> files{*sources.manager_config};
        for (auto& file : sorted_confs(fs::path(*sources.manager_config) += ".d"))
            files.push_back(std::move(file));
        for (const auto& file : files) {
            bool too_large = false;
            const auto assignments = read_unit_file({file, true}, too_large);
            if (too_large)
                out.push_back(too_large_record(file, JobSource::SessionEnvironment,
                                               label_from_file_name(file), sources.home));
            if (!assignments) continue;
            std::vector<std::string> environment;
            for (const auto& a : *assignments) {
                if (a.section != "Manager" || a.key != "DefaultEnvironment") continue;
                for (auto& assignment :
                     split_environment(a.value, {sources.home, "", sources.runtime_dir}))
                    environment.push_back(std::move(assignment));
            }
            if (!environment.empty())
                out.push_back(environment_record(file, std::move(environment), sources));
        }
    }
}

// ---- D-Bus session services ----

void scan_dbus_services(const UserAutostartSources& sources, std::vector<LaunchAgentRecord>& out) {
    std::set<std::string> seen;
    for (const auto& folder : sources.dbus_service_folders) {
        for (const auto& file : list_folder(folder)) {
            if (file_extension(file.filename().string()) != "service") continue;
            if (!seen.insert(file.filename().string()).second) continue;
            const auto bytes = read_entry_file(file);
            if (!bytes) {
                if (is_too_large(bytes.error()))
                    out.push_back(too_large_record(file, JobSource::DbusService,
                                                   label_from_file_name(file), sources.home));
                continue;
            }
            const auto entry = parse_desktop_entry(*bytes, "D-BUS Service");
            if (!entry) continue;
            LaunchAgentRecord record;
            record.source = JobSource::DbusService;
            record.home = sources.home;
            record.plist_file = file;
            record.plist_path = path_text(file);
            record.label = entry->name ? *entry->name : label_from_file_name(file);
            // Any program of the session may ask for the name, so it runs whenever one does.
            record.run_at_load = true;
            record.footprint = {file};
            if (entry->exec) {
                if (auto args = split_desktop_exec(*entry->exec))
                    add_command_line(record, "Exec", *args, {}, sources);
            }
            note_link(record);
            out.push_back(std::move(record));
        }
    }
}

// A relative path as the job sees it: from the home folder, where sessions and the user's
// service manager start their programs.
std::string absolute_from_home(const std::string& path, const std::string& home) {
    if (path.empty() || path.front() == '/' || home.empty()) return path;
    return (fs::path(home) / path).lexically_normal().string();
}

bool usable_path(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

}  // namespace

std::vector<UnitFolder> default_unit_folders(const fs::path& config_home, const fs::path& data_home,
                                             const std::optional<fs::path>& runtime_dir) {
    std::vector<UnitFolder> folders{{config_home / "systemd/user.control", true}};
    if (runtime_dir) folders.push_back({*runtime_dir / "systemd/user.control", true});
    folders.push_back({config_home / "systemd/user", true});
    folders.push_back({"/etc/xdg/systemd/user", false});
    folders.push_back({"/etc/systemd/user", false});
    if (runtime_dir) folders.push_back({*runtime_dir / "systemd/user", true});
    folders.push_back({data_home / "systemd/user", true});
    for (const char* system : {"/usr/local/share/systemd/user", "/usr/share/systemd/user",
                               "/usr/local/lib/systemd/user", "/usr/lib/systemd/user"})
        folders.push_back({system, false});
    return folders;
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && may_execute(path);
}

std::optional<fs::path> find_in_search_path(const std::string& name,
                                            const std::vector<fs::path>& search_path) {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return std::nullopt;
    for (const auto& dir : search_path) {
        if (!dir.is_absolute()) continue;
        const fs::path candidate = dir / name;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

LaunchAgentRecord autostart_record(const fs::path& file, const DesktopEntry& entry,
                                   const UserAutostartSources& sources) {
    LaunchAgentRecord record;
    record.source = JobSource::AutostartEntry;
    record.home = sources.home;
    record.plist_file = file;
    record.plist_path = path_text(file);
    record.label = entry.name ? *entry.name : label_from_file_name(file);
    record.footprint = {file};
    if (entry.exec) {
        const ExecFields fields{path_text(file), entry.name.value_or("")};
        if (auto args = split_desktop_exec(*entry.exec, &fields))
            add_command_line(record, "Exec", *args, {}, sources);
    }
    bool try_exec_found = true;
    if (entry.try_exec) {
        const std::string program = resolve_target(*entry.try_exec, sources);
        try_exec_found = fs::path(program).is_absolute() && is_executable_file(program);
    }
    record.run_at_load = !entry.hidden && !entry.autostart_disabled && try_exec_found;
    return record;
}

std::set<std::string> enabled_unit_names(const std::vector<UnitFolder>& folders) {
    std::set<std::string> names;
    for (const auto& folder : folders) {
        for (const auto& dir : list_folder(folder.path)) {
            const std::string name = dir.filename().string();
            if (!name.ends_with(".wants") && !name.ends_with(".requires")) continue;
            for (const auto& link : list_folder(dir))
                names.insert(link.filename().string());
        }
    }
    return names;
}

bool unit_enabled(const std::string& unit_name, const std::set<std::string>& enabled) {
    if (enabled.contains(unit_name)) return true;
    const auto at = unit_name.find("@.");
    if (at == std::string::npos) return false;
    const std::string prefix = unit_name.substr(0, at + 1);
    const std::string suffix = unit_name.substr(at + 1);
    for (auto it = enabled.lower_bound(prefix); it != enabled.end() && it->starts_with(prefix);
         ++it) {
        if (it->ends_with(suffix) && it->size() > prefix.size() + suffix.size()) return true;
    }
    return false;
}

void resolve_linux_jobs(std::vector<LaunchAgentRecord>& records,
                        const UserAutostartSources& sources) {
    resolve_jobs(records, sources, {});
}

std::set<std::string> resolve_jobs(std::vector<LaunchAgentRecord>& records,
                                   const UserAutostartSources& sources,
                                   const std::set<std::string>& job_files) {
    std::error_code ec;
    // Ownership is asked once for every regular file any job starts.
    std::set<std::string> wanted;
    std::map<std::string, std::vector<std::string>> candidates;
    const auto ask = [&](const std::string& path) {
        if (candidates.contains(path) || !fs::is_regular_file(path, ec)) return;
        auto spellings = ownership_candidates(path);
        wanted.insert(spellings.begin(), spellings.end());
        candidates[path] = std::move(spellings);
    };
    for (const auto& file : job_files)
        ask(file);
    for (auto& record : records) {
        if (record.source == JobSource::LaunchdJob) continue;
        for (auto& command : record.commands) {
            // A bare name the search path did not find stays bare: it names no file.
            std::string program = resolve_target(command.arguments.front(), sources);
            if (program.find('/') != std::string::npos)
                program = absolute_from_home(program, sources.home);
            command.program = program;
            command.program_exists = usable_path(program) && fs::exists(program, ec);
            if (command.program_exists) ask(program);
            if (command.script) {
                command.script = absolute_from_home(*command.script, sources.home);
                command.script_exists =
                    usable_path(*command.script) && fs::exists(*command.script, ec);
                if (command.script_exists) ask(*command.script);
            }
        }
    }
    const auto owned = package_owned_paths(wanted, sources.package_lists);
    const auto is_owned = [&](const std::string& path) {
        const auto it = candidates.find(path);
        if (it == candidates.end()) return false;
        if (std::any_of(it->second.begin(), it->second.end(),
                        [&](const std::string& s) { return owned.contains(s); }))
            return true;
        // Our own installation vouches only through the file itself, never a look-alike path.
        return std::any_of(sources.own_programs.begin(), sources.own_programs.end(),
                           [&](const fs::path& own) {
                               std::error_code equivalent_ec;
                               return fs::equivalent(path, own, equivalent_ec) && !equivalent_ec;
                           });
    };
    for (auto& record : records) {
        if (record.source == JobSource::LaunchdJob) continue;
        for (auto& command : record.commands) {
            command.program_owned = command.program_exists && is_owned(*command.program);
            command.script_owned = command.script_exists && is_owned(*command.script);
        }
        // The first command also fills the fields every job file has.
        record.target_exists = false;
        record.is_unsigned = true;
        if (record.target && record.target->find('/') != std::string::npos) {
            const std::string target = absolute_from_home(*record.target, sources.home);
            record.target_exists = usable_path(target) && fs::exists(target, ec);
            record.is_unsigned = !(record.target_exists && is_owned(target));
        }
    }
    std::set<std::string> owned_job_files;
    for (const auto& file : job_files)
        if (is_owned(file)) owned_job_files.insert(file);
    return owned_job_files;
}

std::optional<UserOverride> turn_off_for(const LaunchAgentRecord& record,
                                         const UserAutostartSources& sources) {
    const fs::path folder = record.plist_file.parent_path();
    const fs::path name = record.plist_file.filename();
    if (name.empty()) return std::nullopt;
    if (record.source == JobSource::AutostartEntry) {
        if (!sources.autostart_folder || folder == *sources.autostart_folder) return std::nullopt;
        const auto& system = sources.system_autostart_folders;
        if (std::find(system.begin(), system.end(), folder) == system.end()) return std::nullopt;
        return UserOverride{UserOverride::Kind::HiddenEntry, *sources.autostart_folder / name};
    }
    if (record.source != JobSource::UserUnit || record.unit_name.empty() ||
        name != record.unit_name)
        return std::nullopt;
    const auto& folders = sources.unit_folders;
    const auto holder = std::find_if(folders.begin(), folders.end(),
                                     [&](const UnitFolder& f) { return f.path == folder; });
    if (holder == folders.end() || holder->user) return std::nullopt;
    // The user's configuration folder, where `systemctl --user mask` writes; it comes before
    // every system folder in the search path.
    const auto own = std::find_if(folders.begin(), folders.end(), [](const UnitFolder& f) {
        return f.user && f.path.filename() == "user" &&
               f.path.parent_path().filename() == "systemd";
    });
    if (own == folders.end()) return std::nullopt;
    return UserOverride{UserOverride::Kind::MaskLink, own->path / name};
}

void scan_user_autostart(const UserAutostartSources& sources, std::vector<LaunchAgentRecord>& out) {
    std::vector<LaunchAgentRecord> records;
    std::set<std::string> seen;
    if (sources.autostart_folder)
        scan_autostart_folder(*sources.autostart_folder, sources, seen, records);
    // The administrator's entries count when no package ships them: an installed package's
    // entry is the system's own, one dropped there by hand is not.
    const std::size_t first_system = records.size();
    for (const auto& folder : sources.system_autostart_folders)
        scan_autostart_folder(folder, sources, seen, records);
    std::set<std::string> system_files;
    for (std::size_t i = first_system; i < records.size(); ++i)
        system_files.insert(records[i].plist_file.string());
    scan_units(sources, records);
    scan_session_environment(sources, records);
    scan_dbus_services(sources, records);
    for (std::size_t i = 0; i < first_system; ++i)
        note_link(records[i]);
    const auto owned_files = resolve_jobs(records, sources, system_files);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i >= first_system && system_files.contains(records[i].plist_file.string()) &&
            owned_files.contains(records[i].plist_file.string()))
            continue;
        records[i].turn_off = turn_off_for(records[i], sources);
        out.push_back(std::move(records[i]));
    }
}

}  // namespace kuv
