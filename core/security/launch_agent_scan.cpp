#include "core/security/launch_agent_scan.h"

#include "core/security/entry_file.h"
#include "core/security/plist_reader.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

void scan_launchd_folder(const fs::path& folder, const ToolRunner& run,
                         std::vector<LaunchAgentRecord>& out) {
    for (const auto& entry : list_folder(folder)) {
        if (file_extension(entry.filename().string()) != "plist") continue;
        auto root = read_plist_file(entry);
        if (!root || !root->is_dictionary()) continue;
        auto record = launch_agent_record(entry, *root);
        probe_signature(record, run);
        out.push_back(std::move(record));
    }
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
    if (home && !home->empty()) sources.user.home = *home;
    if (const auto config = user_config_folder(env)) {
        sources.user.autostart_folder = *config / "autostart";
        sources.user.systemd_user_folder = *config / "systemd/user";
    }
    sources.user.own_programs = own_program_files();
    if (auto path = env.get("PATH")) {
        std::size_t start = 0;
        for (;;) {
            const auto colon = path->find(':', start);
            const fs::path dir = path->substr(start, colon - start);
            if (dir.is_absolute()) sources.user.search_path.push_back(dir);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    return sources;
}

std::vector<LaunchAgentRecord> scan_launch_agents(const LaunchAgentSources& sources,
                                                  const ToolRunner& run) {
    std::vector<LaunchAgentRecord> records;
    for (const auto& folder : sources.launchd_folders)
        scan_launchd_folder(folder, run, records);
    scan_user_autostart(sources.user, run, records);
    return records;
}

std::vector<LaunchAgentRecord> scan_launch_agents(const Environment& env) {
    return scan_launch_agents(default_launch_agent_sources(env));
}

}  // namespace kuv
