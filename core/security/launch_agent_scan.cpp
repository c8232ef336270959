/*
 * Turns environment variables into the places that can start programs by themselves, then reads
 * those places into one list of records. default_launch_agent_sources builds a LaunchAgentSources,
 * which both scan_launch_agents and sentinel_sources take as input. The scan appends launchd jobs
 * first and user autostart entries after them, to the same vector. sentinel_sources flattens the
 * same struct into paths to watch, so a new kind of source has to be added there as well as to the
 * scan.
 */
#include "core/security/launch_agent_scan.h"

#include "core/security/entry_file.h"
#include "core/security/plist_reader.h"
#include "core/support/utf8.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

void scan_launchd_folder(const fs::path& folder, const std::optional<fs::path>& codesign,
                         const ToolRunner& run, std::vector<LaunchAgentRecord>& out) {
    // Without the signing tool there is nothing to ask: every existing target is unsigned.
    const ToolRunner no_tool = [](const std::string&,
                                  const std::vector<std::string>&) -> Result<ChildOutput> {
        // Failing here lets probe_signature run its usual course without starting a process.
        return fail("codesign is not installed");
    };
    for (const auto& entry : list_folder(folder)) {
        if (file_extension(entry.filename().string()) != "plist") continue;
        auto root = read_plist_file(entry);
        // Must come before the general failure test below, which would drop an oversized file
        // silently. This record skips the signature probe, since no program is known from the
        // unread file.
        if (!root && is_too_large(root.error())) {
            // A job padded beyond what we read is reported, not passed over.
            LaunchAgentRecord record;
            record.plist_file = entry;
            record.plist_path = path_text(entry);
            record.label = label_from_file_name(entry);
            record.too_large = true;
            out.push_back(std::move(record));
            continue;
        }
        // Other read failures, and a root that is an array or a plain value, leave no record.
        if (!root || !root->is_dictionary()) continue;
        auto record = launch_agent_record(entry, *root);
        if (codesign) {
            probe_signature(record, run, codesign->string());
        } else {
            probe_signature(record, no_tool);
        }
        out.push_back(std::move(record));
    }
}

// The absolute entries of a colon-separated folder list; relative ones are ignored.
std::vector<fs::path> absolute_list(const std::string& list) {
    std::vector<fs::path> out;
    std::size_t start = 0;
    for (;;) {
        const auto colon = list.find(':', start);
        // At the last piece colon is npos, and the huge count makes substr take the rest.
        // "/a:b:/c" has colons at 2 and 4, giving "/a", "b" and "/c", of which "/a" and "/c" are
        // kept. An empty piece is not absolute, so it is dropped too.
        const fs::path dir = list.substr(start, colon - start);
        if (dir.is_absolute()) out.push_back(dir);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

}  // namespace

LaunchAgentSources default_launch_agent_sources(const Environment& env) {
    LaunchAgentSources sources;
    // An empty HOME would turn the folder into one relative to our working folder.
    if (const auto home = env.get("HOME"); home && !home->empty()) {
        sources.launchd_folders.push_back(fs::path(*home) / "Library/LaunchAgents");
    }
    sources.launchd_folders.emplace_back("/Library/LaunchAgents");
    sources.launchd_folders.emplace_back("/Library/LaunchDaemons");

    const auto home = env.get("HOME");
    // Has to be set before base_directory is called, because the lambda reads it for the fallback.
    if (home && !home->empty()) sources.user.home = *home;
    // A relative XDG_CONFIG_HOME or XDG_DATA_HOME is invalid and ignored, as the
    // base-directory rules say.
    const auto base_directory = [&](const char* variable,
                                    const char* fallback) -> std::optional<fs::path> {
        // With HOME "/home/u" and no usable XDG_DATA_HOME, the result is "/home/u/.local/share";
        // without a HOME either, there is no folder at all.
        if (auto xdg = env.get(variable); xdg && fs::path(*xdg).is_absolute()) return *xdg;
        if (!sources.user.home.empty()) return fs::path(sources.user.home) / fallback;
        return std::nullopt;
    };
    const auto config = user_config_folder(env);
    const auto data = base_directory("XDG_DATA_HOME", ".local/share");
    std::optional<fs::path> runtime;
    // No fallback exists for the runtime folder: when it is unset or relative, the sources that
    // depend on it are left out.
    if (auto xdg = env.get("XDG_RUNTIME_DIR"); xdg && fs::path(*xdg).is_absolute()) {
        runtime = *xdg;
        sources.user.runtime_dir = *xdg;
    }
    if (config) {
        sources.user.autostart_folder = *config / "autostart";
        sources.user.environment_folder = *config / "environment.d";
        sources.user.manager_config = *config / "systemd/user.conf";
        // The administrator's entries matter only to a user's session.
        for (const auto& dir : absolute_list(env.get("XDG_CONFIG_DIRS").value_or("/etc/xdg")))
            sources.user.system_autostart_folders.push_back(dir / "autostart");
        // Reached when the variable is set but holds no absolute entry, for example "etc/xdg"; the
        // value_or above covers only an unset variable.
        if (sources.user.system_autostart_folders.empty())
            sources.user.system_autostart_folders.emplace_back("/etc/xdg/autostart");
    }
    // Unit folders need both bases, while a missing runtime is passed on as an empty optional.
    if (config && data) sources.user.unit_folders = default_unit_folders(*config, *data, runtime);
    if (data) sources.user.dbus_service_folders.push_back(*data / "dbus-1/services");
    if (runtime) sources.user.dbus_service_folders.push_back(*runtime / "dbus-1/services");
    sources.user.own_programs = own_program_files();
    // Relative PATH entries are dropped, so lookups do not depend on the working folder.
    // scan_launch_agents searches this same list for codesign.
    if (auto path = env.get("PATH")) sources.user.search_path = absolute_list(*path);
    return sources;
}

std::vector<SentinelSource> sentinel_sources(const LaunchAgentSources& sources) {
    std::vector<SentinelSource> out;
    for (const auto& folder : sources.launchd_folders)
        out.push_back({folder});
    const auto& user = sources.user;
    if (user.autostart_folder) out.push_back({*user.autostart_folder});
    for (const auto& folder : user.system_autostart_folders)
        out.push_back({folder});
    // The second true asks for the subfolders as well, which the other folders do not need.
    for (const auto& folder : user.unit_folders)
        out.push_back({folder.path, true, true});
    if (user.environment_folder) out.push_back({*user.environment_folder});
    if (user.manager_config) {
        // The only entry that is a single file rather than a folder.
        out.push_back({*user.manager_config, false});
        // += extends the file name without a separator, so "user.conf" becomes "user.conf.d",
        // where / would give "user.conf/.d". It works on a temporary copy, leaving the source path
        // unchanged.
        out.push_back({fs::path(*user.manager_config) += ".d"});
    }
    for (const auto& folder : user.dbus_service_folders)
        out.push_back({folder});
    return out;
}

std::vector<SentinelSource> sentinel_sources(const Environment& env) {
    return sentinel_sources(default_launch_agent_sources(env));
}

std::vector<LaunchAgentRecord> scan_launch_agents(const LaunchAgentSources& sources,
                                                  const ToolRunner& run) {
    std::vector<LaunchAgentRecord> records;
    // Looked up once per scan: a search per job costs a failed exec per PATH folder where the
    // tool is not installed.
    const auto codesign = find_in_search_path("codesign", sources.user.search_path);
    for (const auto& folder : sources.launchd_folders)
        scan_launchd_folder(folder, codesign, run, records);
    scan_user_autostart(sources.user, records);
    return records;
}

std::vector<LaunchAgentRecord> scan_launch_agents(const Environment& env) {
    return scan_launch_agents(default_launch_agent_sources(env));
}

}  // namespace kuv
