#include "core/telemetry/sludge/git_activity.h"

#include <charconv>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/support/child_process.h"
#include "core/support/utf8.h"
#include "core/telemetry/sludge/white_space.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t SECONDS_PER_DAY = 86400;

// `path` relative to `root` with "/" between components, in the file system's bytes; empty when
// it is the root itself or cannot be made relative.
std::string relative_to(const fs::path& path, const fs::path& root) {
    const fs::path rel = path.lexically_relative(root);
    if (rel.empty() || rel == ".") return {};
    if (*rel.begin() == "..") return {};
    return rel.generic_string();
}

std::vector<std::string> with_scope(std::vector<std::string> args, const std::string& scope) {
    if (!scope.empty()) {
        args.emplace_back("--");
        args.push_back(scope);
    }
    return args;
}

std::optional<std::uint64_t> last_commit_days(const std::string& root, const std::string& scope,
                                              std::int64_t now_unix,
                                              const std::atomic<bool>* cancel) {
    const std::vector<std::string> log = {"-C", root, "log", "-1", "--format=%ct"};
    auto run = run_child_cancellable("git", with_scope(log, scope), cancel);
    // Empty output means the scope has no commits of its own (new folder, or a repository
    // without commits): fall back to the newest commit of the whole repository.
    if (run && run->out.empty()) run = run_child_cancellable("git", log, cancel);
    if (!run || !run->succeeded()) return std::nullopt;
    const auto time = parse_commit_time(lossy_utf8(run->out));
    if (!time) return std::nullopt;
    return days_since(*time, now_unix);
}

// Nothing when git could not tell: not started, refused the repository, or cancelled.
std::optional<bool> is_dirty(const std::string& root, const std::string& scope,
                             const std::string& rel, const std::atomic<bool>* cancel) {
    const auto run = run_child_cancellable(
        "git", with_scope({"-C", root, "status", "--porcelain"}, scope), cancel);
    if (!run || !run->succeeded()) return std::nullopt;
    return porcelain_has_changes_outside(lossy_utf8(run->out), rel);
}

// The text after the first `count` characters of UTF-8 `line` (whole code points).
std::string_view skip_characters(std::string_view line, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t skipped = 0; skipped < count && pos < line.size(); ++skipped) {
        ++pos;
        while (pos < line.size() && (static_cast<unsigned char>(line[pos]) & 0xC0) == 0x80)
            ++pos;
    }
    return line.substr(pos);
}

// Command lines stay well below the system's limit (128 KiB per argument list is safe
// everywhere, Windows' 32 K characters aside: there the batches are smaller).
#ifdef _WIN32
constexpr std::size_t PATHSPEC_BATCH_BYTES = 16 * 1024;
#else
constexpr std::size_t PATHSPEC_BATCH_BYTES = 96 * 1024;
#endif

}  // namespace

// Relative walk paths ("./proj/target") are made absolute so the repository search can go above
// the working folder, all the way to the file-system root; "." parts are dropped so that paths
// compare with what git prints.
fs::path absolute_path(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal();
}

// A worktree's ".git" is a file, hence exists rather than is_directory.
std::optional<fs::path> repository_root(const fs::path& artifact) {
    std::error_code ec;
    fs::path folder = artifact.parent_path();
    for (;;) {
        if (fs::exists(folder / ".git", ec)) return folder;
        fs::path up = folder.parent_path();
        if (up == folder || up.empty()) return std::nullopt;
        folder = std::move(up);
    }
}

std::vector<TrackedFiles> tracked_in(std::string_view listing,
                                     const std::vector<std::string>& artifacts) {
    std::vector<TrackedFiles> tracked(artifacts.size());
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < artifacts.size(); ++i)
        index.emplace(artifacts[i], i);
    while (!listing.empty()) {
        const std::size_t nul = listing.find('\0');
        const std::string_view file = listing.substr(0, nul);
        listing = nul == std::string_view::npos ? std::string_view{} : listing.substr(nul + 1);
        // The artefact is the longest leading part of the file's path that is one of them;
        // artefacts never nest (the walk does not enter them), so the first match is it.
        for (std::size_t slash = file.find('/'); slash != std::string_view::npos;
             slash = file.find('/', slash + 1)) {
            const auto hit = index.find(file.substr(0, slash));
            if (hit == index.end()) continue;
            TrackedFiles& t = tracked[hit->second];
            if (t.count++ == 0) t.example = lossy_utf8(file);
            break;
        }
    }
    return tracked;
}

void check_repository(RepositoryCheck& check, std::int64_t now_unix,
                      const std::atomic<bool>* cancel) {
    const std::string root = check.root.string();
    check.activity.last_commit_days = last_commit_days(root, check.scope, now_unix, cancel);
    const auto dirty = is_dirty(root, check.scope, check.rel, cancel);
    check.activity.dirty = dirty.value_or(false);
    check.activity.unreadable = !dirty.has_value();

    // Literal pathspecs: a folder named "[a]" or "*" means itself. The artefacts go in batches
    // only when there are so many that one command line could not hold them.
    std::string listing;
    std::size_t next = 0;
    while (next < check.artifacts.size()) {
        std::vector<std::string> args = {"--literal-pathspecs", "-C", root, "ls-files", "-z", "--"};
        std::size_t bytes = 0;
        while (next < check.artifacts.size() &&
               (bytes == 0 || bytes + check.artifacts[next].size() < PATHSPEC_BATCH_BYTES)) {
            bytes += check.artifacts[next].size() + 1;
            args.push_back(check.artifacts[next++]);
        }
        const auto run = run_child_cancellable("git", args, cancel);
        if (!run || !run->succeeded()) {
            check.tracked_unknown = true;
            break;
        }
        listing += run->out;
    }
    check.tracked = tracked_in(listing, check.artifacts);
}

std::optional<std::int64_t> parse_commit_time(std::string_view output) {
    std::string_view text = trim_white_space(output);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint64_t days_since(std::int64_t commit_time, std::int64_t now_unix) {
    if (commit_time >= now_unix) return 0;
    // Unsigned difference: exact even when the two lie more than 2^63 seconds apart.
    const std::uint64_t elapsed =
        static_cast<std::uint64_t>(now_unix) - static_cast<std::uint64_t>(commit_time);
    return elapsed / static_cast<std::uint64_t>(SECONDS_PER_DAY);
}

bool porcelain_has_changes_outside(std::string_view output, std::string_view rel) {
    while (!output.empty()) {
        const std::size_t newline = output.find('\n');
        std::string_view line = output.substr(0, newline);
        output =
            newline == std::string_view::npos ? std::string_view{} : output.substr(newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() < 4) continue;
        if (rel.empty()) return true;
        std::string_view entry = trim_white_space(skip_characters(line, 3));
        while (!entry.empty() && entry.front() == '"')
            entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == '"')
            entry.remove_suffix(1);
        while (!entry.empty() && entry.back() == '/')
            entry.remove_suffix(1);
        const bool inside = entry == rel || (entry.starts_with(rel) && entry.size() > rel.size() &&
                                             entry[rel.size()] == '/');
        if (!inside) return true;
    }
    return false;
}

GitActivity git_activity(const fs::path& artifact, RepositoryCache& cache, std::int64_t now_unix,
                         Activity* activity) {
    const fs::path own = absolute_path(artifact);
    const auto root = repository_root(own);
    if (!root) return {};
    if (const auto cached = cache.find(*root); cached != cache.end()) return cached->second;

    // The scope goes to git as the file system's bytes; `rel` is compared with git's output,
    // which is text.
    const std::string scope = relative_to(own.parent_path(), *root);
    const std::string rel = lossy_utf8(relative_to(own, *root));
    const std::string root_text = root->string();

    const std::atomic<bool>* cancel = nullptr;
    if (activity != nullptr) {
        activity->set_stage(Stage::Git, lossy_utf8(root_text));
        cancel = &activity->cancel_flag();
    }
    GitActivity result;
    result.last_commit_days = last_commit_days(root_text, scope, now_unix, cancel);
    const auto dirty = is_dirty(root_text, scope, rel, cancel);
    // A repository git cannot read may well hold uncommitted work: taking it as clean would
    // let its artefacts be reclaimed as if the project were idle.
    result.dirty = dirty.value_or(false);
    result.unreadable = !dirty.has_value();
    cache.emplace(*root, result);
    return result;
}

}  // namespace kuv
