#include "core/telemetry/caches/cache_catalogue.h"

#include <array>
#include <set>
#include <system_error>
#include <utility>

#include "core/support/entry_status.h"
#include "core/support/rounding.h"
#include "core/support/utf8.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

struct LocalCacheRow {
    std::string_view relative_path;
    std::string_view label;
};

// Build caches a project folder may hold, tried in this order for every candidate folder.
constexpr std::array<LocalCacheRow, 8> LOCAL_CACHE_CATALOGUE{{
    {"target", "Cargo Target Build Cache"},
    {"node_modules/.cache", "Node / Webpack / Vite Build Cache"},
    {".next/cache", "Next.js Cache"},
    {".vite", "Vite Local Cache"},
    {".turbo", "Turborepo Build Cache"},
    {"__pycache__", "Python Bytecode Cache"},
    {".pytest_cache", "Pytest Test Cache"},
    {".build", "Swift / SPM Build Cache"},
}};

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

struct GlobalCacheRow {
    std::string_view home_relative_path;
    std::string_view label;
    bool (*belongs)(std::string_view name, std::string_view cmd);
};

// Per-user caches and the kinds of process that fill them; name and cmd are lower-cased.
constexpr std::array<GlobalCacheRow, 3> GLOBAL_CACHE_CATALOGUE{{
    {".npm/_cacache", "Global npm Cache (_cacache)",
     [](std::string_view name, std::string_view cmd) {
         return contains(name, "node") || contains(cmd, "npm") || contains(cmd, "vite");
     }},
    {".cargo/registry/cache", "Global Cargo Registry Cache",
     [](std::string_view name, std::string_view) {
         return contains(name, "cargo") || contains(name, "rust");
     }},
    {"Library/Developer/Xcode/DerivedData", "Xcode DerivedData Build Artifacts",
     [](std::string_view name, std::string_view cmd) {
         return contains(name, "xcode") || contains(cmd, "xcodebuild");
     }},
}};

// ASCII lower-casing decides every test here exactly as full Unicode lower-casing would: the
// words are ASCII, and no non-ASCII letter lower-cases into a sequence that completes one.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The folder holding `path`; none for a root or an empty path, "" for a bare file name.
std::optional<fs::path> parent_of(fs::path path) {
    if (path.relative_path().empty()) return std::nullopt;
    // "a/b/" names b: drop the trailing separator so the parent is "a", not "a/b".
    while (path.has_relative_path() && !path.has_filename())
        path = path.parent_path();
    return path.parent_path();
}

std::vector<fs::path> candidate_folders(const std::vector<std::string>& args,
                                        const std::optional<fs::path>& cwd,
                                        const std::optional<fs::path>& home) {
    std::vector<fs::path> candidates;
    if (cwd && path_exists(*cwd)) {
        candidates.push_back(*cwd);
        if (auto parent = parent_of(*cwd)) candidates.push_back(std::move(*parent));
    }
    for (const std::string& arg : args) {
        // A relative argument resolves against our own working folder: the inspected process's
        // folder is not known when it is read through the table.
        const fs::path path(arg);
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (ec || !fs::exists(status)) continue;
        if (fs::is_directory(status)) {
            candidates.push_back(path);
        } else if (auto parent = parent_of(path)) {
            candidates.push_back(std::move(*parent));
        }
    }
    if (candidates.empty() && home) {
        candidates.push_back(*home / "dev");
        candidates.push_back(*home / "Projects");
    }
    return candidates;
}

AssociatedCache make_cache(const fs::path& path, std::string_view label) {
    AssociatedCache cache;
    cache.path = path_text(path);
    cache.label = std::string(label);
    cache.size_bytes = cache_size(path);
    cache.size_mb = round1(static_cast<double>(cache.size_bytes) / BYTES_PER_MB);
    cache.exists = true;
    return cache;
}

std::string join_args(const std::vector<std::string>& args) {
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += args[i];
    }
    return joined;
}

// Bytes of the regular files in `folder` (depth 1) and below, down to depth `max_depth`.
std::uint64_t walk_size(const fs::path& folder, int max_depth) {
    std::uint64_t total = 0;
    std::vector<std::pair<fs::path, int>> pending{{folder, 1}};
    while (!pending.empty()) {
        auto [dir, depth] = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code entry_ec;
            const fs::file_status status = entry_status(*it, entry_ec);
            if (entry_ec) continue;
            if (fs::is_regular_file(status)) {
                const std::uintmax_t size = it->file_size(entry_ec);
                if (!entry_ec) total += size;
            } else if (fs::is_directory(status) && depth < max_depth) {
                pending.emplace_back(it->path(), depth + 1);
            }
        }
    }
    return total;
}

}  // namespace

Json associated_cache_json(const AssociatedCache& cache) {
    Json out = Json::object();
    out["path"] = cache.path;
    out["label"] = cache.label;
    out["size_bytes"] = cache.size_bytes;
    out["size_mb"] = json_f64(cache.size_mb);
    out["exists"] = cache.exists;
    return out;
}

std::vector<AssociatedCache> find_associated_caches(std::string_view name,
                                                    const std::vector<std::string>& args,
                                                    const std::optional<fs::path>& cwd,
                                                    const std::optional<fs::path>& home) {
    const std::string lower_name = lower_ascii(name);
    const std::string lower_cmd = lower_ascii(join_args(args));

    std::vector<AssociatedCache> found;
    // Two arguments in one project name the same folder: measure each cache only once.
    std::set<fs::path> listed;
    const auto consider = [&](const fs::path& path, std::string_view label) {
        if (!path_exists(path) || listed.contains(path)) return;
        listed.insert(path);
        found.push_back(make_cache(path, label));
    };

    for (const fs::path& candidate : candidate_folders(args, cwd, home)) {
        if (!path_exists(candidate)) continue;
        for (const LocalCacheRow& row : LOCAL_CACHE_CATALOGUE) {
            consider(candidate / row.relative_path, row.label);
        }
    }
    // Without a home folder the rows stay relative and so resolve against our working folder.
    const fs::path home_root = home.value_or(fs::path());
    for (const GlobalCacheRow& row : GLOBAL_CACHE_CATALOGUE) {
        if (row.belongs(lower_name, lower_cmd))
            consider(home_root / row.home_relative_path, row.label);
    }
    return found;
}

std::uint64_t cache_size(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) return 0;
    if (fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(path, ec);
        return ec ? 0 : size;
    }
    if (!fs::is_directory(status)) return 0;
    return walk_size(path, 4);
}

}  // namespace kuv
