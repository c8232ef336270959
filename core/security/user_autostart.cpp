#include "core/security/user_autostart.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "core/security/entry_file.h"
#include "core/security/job_command.h"
#include "core/security/systemd_unit.h"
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
    for (auto& command : unwrap_command(words, environment)) {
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
    return record;
}

void scan_autostart_folder(const fs::path& folder, const UserAutostartSources& sources,
                           std::vector<LaunchAgentRecord>& out) {
    for (const auto& file : list_folder(folder)) {
        if (file_extension(file.filename().string()) != "desktop") continue;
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
};

UnitTree read_unit_tree(const std::vector<UnitFolder>& folders) {
    UnitTree tree;
    for (const auto& folder : folders) {
        for (const auto& entry : list_folder(folder.path)) {
            const std::string name = entry.filename().string();
            std::error_code ec;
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

// The drop-in folders that apply to a unit, most specific first: "<name>.d", the template's
// "<prefix>@.<type>.d", each dash-truncated prefix ("a-b-.service.d" for "a-b-c.service"),
// then the type-wide "<type>.d".
std::vector<std::string> dropin_dir_names(const std::string& name) {
    std::vector<std::string> out{name + ".d"};
    const auto dot = name.rfind('.');
    const std::string type = name.substr(dot + 1);
    const std::string stem = name.substr(0, dot);
    if (const auto at = stem.find('@'); at != std::string::npos && at + 1 < stem.size())
        out.push_back(stem.substr(0, at + 1) + "." + type + ".d");
    for (auto dash = stem.rfind('-'); dash != std::string::npos && dash > 0;
         dash = stem.rfind('-', dash - 1)) {
        out.push_back(stem.substr(0, dash + 1) + "." + type + ".d");
    }
    out.push_back(type + ".d");
    return out;
}

// The drop-ins of a unit in the order systemd applies them: sorted by file name across all
// their folders, where a name in a folder of higher precedence hides the same name elsewhere.
std::vector<UnitFile> dropins_of(const std::string& name, const UnitTree& tree) {
    std::map<std::string, UnitFile> by_name;
    for (const auto& dir_name : dropin_dir_names(name)) {
        const auto it = tree.dropin_dirs.find(dir_name);
        if (it == tree.dropin_dirs.end()) continue;
        for (const auto& dir : it->second) {
            for (const auto& file : list_folder(dir.file)) {
                const std::string base = file.filename().string();
                if (!base.ends_with(".conf")) continue;
                by_name.try_emplace(base, UnitFile{file, dir.user});
            }
        }
    }
    std::vector<UnitFile> out;
    for (auto& [base, file] : by_name)
        out.push_back(std::move(file));
    return out;
}

// A unit's file and drop-ins applied in order; `last_user_file` is the user's last file that
// was applied. Nothing when the unit has no readable file.
struct MergedUnit {
    ServiceUnit unit;
    bool main_is_user = false;
    std::optional<fs::path> last_user_file;
    std::vector<fs::path> too_large_files;
};

std::optional<MergedUnit> merge_unit(const std::string& name, const UnitTree& tree) {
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
    for (const auto& dropin : dropins_of(name, tree)) {
        bool dropin_too_large = false;
        const auto assignments = read_unit_file(dropin, dropin_too_large);
        if (dropin_too_large) merged.too_large_files.push_back(dropin.file);
        if (!assignments) continue;
        merged.unit.apply(*assignments);
        if (dropin.user) merged.last_user_file = dropin.file;
    }
    return merged;
}

// The services started at login: enabled ones, and those an enabled timer, path or socket
// unit starts ("Unit="/"Service=", else the unit of the same name).
std::set<std::string> started_at_login(const UnitTree& tree, const std::set<std::string>& enabled) {
    std::set<std::string> started;
    for (const auto& name : tree.names) {
        if (!unit_enabled(name, enabled)) continue;
        if (name.ends_with(".service")) {
            started.insert(name);
            continue;
        }
        std::string service = name.substr(0, name.rfind('.')) + ".service";
        if (const auto merged = merge_unit(name, tree); merged && merged->unit.triggers)
            service = *merged->unit.triggers;
        started.insert(service);
    }
    return started;
}

void scan_units(const UserAutostartSources& sources, std::vector<LaunchAgentRecord>& out) {
    const UnitTree tree = read_unit_tree(sources.unit_folders);
    const auto started = started_at_login(tree, enabled_unit_names(sources.unit_folders));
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
        const UnitSpecifiers specifiers{sources.home, label};
        std::vector<std::string> environment;
        for (const auto& value : merged->unit.environment) {
            for (auto& assignment : split_environment(value, specifiers))
                environment.push_back(std::move(assignment));
        }
        for (const auto& [key, line] : merged->unit.command_lines()) {
            if (auto words = split_exec_start(line, specifiers))
                add_command_line(record, key, *words, environment, sources);
        }
        out.push_back(std::move(record));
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

std::vector<UnitFolder> default_unit_folders(const fs::path& config_home,
                                             const fs::path& data_home) {
    return {{config_home / "systemd/user.control", true},
            {config_home / "systemd/user", true},
            {"/etc/xdg/systemd/user", false},
            {"/etc/systemd/user", false},
            {data_home / "systemd/user", true},
            {"/usr/local/share/systemd/user", false},
            {"/usr/share/systemd/user", false},
            {"/usr/local/lib/systemd/user", false},
            {"/usr/lib/systemd/user", false}};
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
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
    if (entry.exec) {
        if (auto args = split_desktop_exec(*entry.exec))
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
}

void scan_user_autostart(const UserAutostartSources& sources, std::vector<LaunchAgentRecord>& out) {
    std::vector<LaunchAgentRecord> records;
    if (sources.autostart_folder)
        scan_autostart_folder(*sources.autostart_folder, sources, records);
    scan_units(sources, records);
    resolve_linux_jobs(records, sources);
    for (auto& record : records)
        out.push_back(std::move(record));
}

}  // namespace kuv
