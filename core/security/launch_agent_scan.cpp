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
        return fail("codesign is not installed");
    };
    for (const auto& entry : list_folder(folder)) {
        if (file_extension(entry.filename().string()) != "plist") continue;
        auto root = read_plist_file(entry);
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
    // A relative XDG_CONFIG_HOME or XDG_DATA_HOME is invalid and ignored, as the
    // base-directory rules say.
    const auto base_directory = [&](const char* variable,
                                    const char* fallback) -> std::optional<fs::path> {
        if (auto xdg = env.get(variable); xdg && fs::path(*xdg).is_absolute()) return *xdg;
        if (!sources.user.home.empty()) return fs::path(sources.user.home) / fallback;
        return std::nullopt;
    };
    const auto config = user_config_folder(env);
    const auto data = base_directory("XDG_DATA_HOME", ".local/share");
    if (config) sources.user.autostart_folder = *config / "autostart";
    if (config && data) sources.user.unit_folders = default_unit_folders(*config, *data);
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
