#include "core/security/user_autostart.h"

#include <unistd.h>

#include "core/security/entry_file.h"
#include "core/security/systemd_unit.h"
#include "core/support/utf8.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The program a target names: a bare name through the search path, anything else as written.
std::string resolve_target(const std::string& program, const UserAutostartSources& sources) {
    if (program.find('/') != std::string::npos) return program;
    if (auto found = find_in_search_path(program, sources.search_path)) return found->string();
    return program;
}

// dpkg reads its argument as a glob pattern; escaping makes it match only this path.
std::string dpkg_literal(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The path as found, its resolved form, and for each the other spelling of a merged /usr
// (/bin/x and /usr/bin/x), since the package database records whichever the package shipped.
std::vector<std::string> ownership_candidates(const fs::path& target) {
    std::vector<std::string> out;
    const auto add = [&](const fs::path& p) {
        const std::string s = p.lexically_normal().string();
        for (const auto& existing : out)
            if (existing == s) return;
        out.push_back(s);
    };
    std::error_code ec;
    add(target);
    const fs::path resolved = fs::canonical(target, ec);
    if (!ec) add(resolved);
    for (const auto& base : std::vector<std::string>(out)) {
        fs::path alias;
        if (base.starts_with("/usr/bin/") || base.starts_with("/usr/sbin/") ||
            base.starts_with("/usr/lib")) {
            alias = base.substr(4);
        } else if (base.starts_with("/bin/") || base.starts_with("/sbin/") ||
                   base.starts_with("/lib")) {
            alias = "/usr" + base;
        }
        if (!alias.empty() && fs::equivalent(alias, target, ec) && !ec) add(alias);
    }
    return out;
}

// Ownership vouches for a target only through the file itself: the same file as one of ours,
// never a path or a name that merely looks like it.
void trust_own_program(LaunchAgentRecord& record, const UserAutostartSources& sources) {
    if (!record.is_unsigned || !record.target_exists || !record.target) return;
    for (const auto& own : sources.own_programs) {
        std::error_code ec;
        if (fs::equivalent(*record.target, own, ec) && !ec) {
            record.is_unsigned = false;
            return;
        }
    }
}

void scan_autostart_folder(const fs::path& folder, const UserAutostartSources& sources,
                           const ToolRunner& run, std::vector<LaunchAgentRecord>& out) {
    for (const auto& file : list_folder(folder)) {
        if (file_extension(file.filename().string()) != "desktop") continue;
        const auto bytes = read_entry_file(file);
        if (!bytes) continue;
        const auto entry = parse_desktop_entry(*bytes);
        if (!entry) continue;
        auto record = autostart_record(file, *entry, sources);
        probe_package_ownership(record, run);
        trust_own_program(record, sources);
        out.push_back(std::move(record));
    }
}

void scan_unit_folder(const fs::path& folder, const UserAutostartSources& sources,
                      const ToolRunner& run, std::vector<LaunchAgentRecord>& out) {
    const auto entries = list_folder(folder);
    if (entries.empty()) return;
    const auto enabled = enabled_unit_names(folder);
    for (const auto& file : entries) {
        const std::string name = file.filename().string();
        if (file_extension(name) != "service") continue;
        const auto bytes = read_entry_file(file);
        if (!bytes) continue;
        const auto unit = parse_service_unit(*bytes);
        if (!unit) continue;

        LaunchAgentRecord record;
        record.plist_file = file;
        record.plist_path = path_text(file);
        record.label = is_valid_utf8(name) ? name : "unknown";
        record.run_at_load = unit_enabled(name, enabled);
        if (unit->exec_start) {
            auto words = split_exec_start(*unit->exec_start, {sources.home, record.label});
            if (words) record.program_arguments = std::move(*words);
        }
        if (!record.program_arguments.empty()) {
            record.target = resolve_target(record.program_arguments.front(), sources);
        }
        probe_package_ownership(record, run);
        trust_own_program(record, sources);
        out.push_back(std::move(record));
    }
}

}  // namespace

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
    record.plist_file = file;
    record.plist_path = path_text(file);
    record.label = entry.name ? *entry.name : label_from_file_name(file);
    if (entry.exec) {
        if (auto args = split_desktop_exec(*entry.exec))
            record.program_arguments = std::move(*args);
    }
    if (!record.program_arguments.empty()) {
        record.target = resolve_target(record.program_arguments.front(), sources);
    }
    bool try_exec_found = true;
    if (entry.try_exec) {
        const std::string program = resolve_target(*entry.try_exec, sources);
        try_exec_found = fs::path(program).is_absolute() && is_executable_file(program);
    }
    record.run_at_load = !entry.hidden && !entry.autostart_disabled && try_exec_found;
    return record;
}

std::set<std::string> enabled_unit_names(const fs::path& systemd_user_folder) {
    std::set<std::string> names;
    for (const auto& dir : list_folder(systemd_user_folder)) {
        const std::string name = dir.filename().string();
        if (!name.ends_with(".wants") && !name.ends_with(".requires")) continue;
        for (const auto& link : list_folder(dir))
            names.insert(link.filename().string());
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

void probe_package_ownership(LaunchAgentRecord& record, const ToolRunner& run) {
    record.target_exists = false;
    record.is_unsigned = true;
    if (!record.target || record.target->find('\0') != std::string::npos) return;
    const fs::path target(*record.target);
    std::error_code ec;
    // Relative targets are never looked up in our own working folder: the session's differs.
    if (!target.is_absolute() || !fs::exists(target, ec) || ec) return;
    record.target_exists = true;
    // Folders are owned by many packages at once; ownership says nothing about them.
    if (!fs::is_regular_file(target, ec)) return;
    for (const auto& candidate : ownership_candidates(target)) {
        const auto outcome = run("dpkg", {"-S", dpkg_literal(candidate)});
        if (!outcome) return;  // no package manager: every target counts as unsigned
        if (outcome->succeeded()) {
            record.is_unsigned = false;
            return;
        }
    }
}

void scan_user_autostart(const UserAutostartSources& sources, const ToolRunner& run,
                         std::vector<LaunchAgentRecord>& out) {
    if (sources.autostart_folder)
        scan_autostart_folder(*sources.autostart_folder, sources, run, out);
    if (sources.systemd_user_folder)
        scan_unit_folder(*sources.systemd_user_folder, sources, run, out);
}

}  // namespace kuv
