// The parts of the artefact walk that do not depend on how a platform lists folders.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/quarantine/vault.h"
#include "core/support/utf8.h"
#include "core/telemetry/sludge/artifact_patterns.h"
#include "core/telemetry/sludge/artifact_walk.h"
#include "core/telemetry/sludge/git_activity.h"
#include "core/telemetry/sludge/white_space.h"

namespace kuv {

namespace fs = std::filesystem;

std::uint64_t age_in_days(TimePoint modified, TimePoint now) {
    if (modified >= now) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::days>(now - modified).count());
}

namespace {

// Git runs for this many repositories at once: each run is mostly process start-up and waiting
// on the disk, so a few overlap well even on two cores, and more would only queue.
constexpr unsigned GIT_WORKERS = 4;

std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

// Runs the repositories' git checks on a few threads, started at the first check, while the
// caller goes on sizing. Cancelling the activity ends the running git and skips the rest.
class GitChecks {
  public:
    GitChecks(std::int64_t now_unix, Activity& activity) : now_(now_unix), activity_(activity) {}
    GitChecks(const GitChecks&) = delete;
    GitChecks& operator=(const GitChecks&) = delete;
    ~GitChecks() { finish(); }

    void submit(RepositoryCheck& check) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(&check);
        }
        wake_.notify_one();
        if (workers_.size() < GIT_WORKERS && workers_.size() < ++submitted_)
            workers_.emplace_back([this] { work(); });
    }

    // Waits for every check submitted.
    void finish() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
        for (auto& worker : workers_)
            worker.join();
        workers_.clear();
    }

  private:
    void work() {
        for (;;) {
            RepositoryCheck* check = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) return;
                check = queue_.front();
                queue_.pop_front();
            }
            if (activity_.cancelled()) continue;
            activity_.set_stage(Stage::Git, lossy_utf8(check->root.string()));
            check_repository(*check, now_, &activity_.cancel_flag());
        }
    }

    const std::int64_t now_;
    Activity& activity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<RepositoryCheck*> queue_;
    bool closed_ = false;
    std::size_t submitted_ = 0;
    std::vector<std::thread> workers_;
};

// The repository of each artefact: the search upwards is remembered per folder, since the
// artefacts of one project share most of their parents.
class RepositoryFinder {
  public:
    const std::optional<fs::path>& root_of(const fs::path& artifact) {
        const fs::path folder = artifact.parent_path();
        if (const auto known = roots_.find(folder); known != roots_.end()) return known->second;
        std::optional<fs::path> root;
        std::error_code ec;
        if (fs::exists(folder / ".git", ec)) {
            root = folder;
        } else if (const fs::path up = folder.parent_path(); up != folder && !up.empty()) {
            root = root_of(folder);
        }
        return roots_.emplace(folder, std::move(root)).first->second;
    }

  private:
    std::map<fs::path, std::optional<fs::path>> roots_;
};

// `path` relative to `root`, "/" between components, in the file system's bytes; empty when it
// is the root itself or outside it.
std::string relative_text(const fs::path& path, const fs::path& root) {
    const fs::path rel = path.lexically_relative(root);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return {};
    return rel.generic_string();
}

void place_in_surroundings(ArtifactFinding& finding, ScanSurroundings& surroundings) {
    const auto real = resolved(finding.location);
    if (!real) return;  // vanished meanwhile: the sweep will find it gone
    if (const auto& home = surroundings.home()) {
        const std::string below = relative_text(*real, *home);
        if (!below.empty()) {
            if (const auto place = tool_place(below))
                finding.tool_place = "~/" + lossy_utf8(std::string(*place));
        }
    }
    if (const FolderUser* user = surroundings.users().user_of(real->string()))
        finding.used_by = *user;
}

}  // namespace

bool is_within(const fs::path& path, const fs::path& folder) {
    const fs::path rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

ScanSurroundings::ScanSurroundings(const Environment& env)
    : home_(env.get("HOME") ? resolved(path_from_text(*env.get("HOME"))) : std::nullopt),
      vault_(resolved(absolute_path(vault_folder(env)))) {}

ScanSurroundings::ScanSurroundings(std::optional<fs::path> home, std::optional<fs::path> vault,
                                   FolderUsers users)
    : home_(std::move(home)), vault_(std::move(vault)), users_(std::move(users)) {}

const FolderUsers& ScanSurroundings::users() {
    if (!users_) users_ = FolderUsers::read_live();
    return *users_;
}

std::vector<ArtifactFinding> complete_findings(
    std::vector<WalkCandidate>& candidates,
    const std::function<std::uint64_t(const WalkCandidate&)>& size_of,
    ScanSurroundings& surroundings, TimePoint now, Activity& activity) {
    // Every candidate's repository first (a stat or two per new folder), so that the one
    // `git ls-files` of a repository can ask about all of its artefacts at once.
    RepositoryFinder finder;
    std::vector<fs::path> absolute(candidates.size());
    std::vector<const std::optional<fs::path>*> roots(candidates.size());
    std::map<fs::path, std::vector<std::size_t>> members;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        absolute[i] = absolute_path(candidates[i].location);
        roots[i] = &finder.root_of(absolute[i]);
        if (*roots[i]) members[**roots[i]].push_back(i);
    }

    std::deque<RepositoryCheck> checks;
    std::map<fs::path, std::size_t> check_of;
    std::vector<std::pair<std::size_t, std::size_t>> git_of;  // per finding: check, artefact
    GitChecks git(unix_seconds(now), activity);
    std::vector<ArtifactFinding> findings;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (activity.cancelled()) break;
        WalkCandidate& candidate = candidates[i];
        const std::uint64_t size = size_of(candidate);
        if (size < MIN_ARTIFACT_BYTES) continue;
        ArtifactFinding finding;
        finding.path = path_text(candidate.location);
        finding.pattern_type = std::string(candidate.pattern_type);
        finding.size_bytes = size;
        finding.age_days = candidate.modified ? age_in_days(*candidate.modified, now) : 0;
        finding.path_is_text = path_from_text(finding.path) == candidate.location;
        finding.location = std::move(candidate.location);
        finding.judged = std::move(candidate.judged);
        if (const auto& root = *roots[i]) {
            finding.in_repository = true;
            auto [known, added] = check_of.try_emplace(*root, checks.size());
            if (added) {
                // The first artefact met in a repository decides its activity, as a sequential
                // walk would; git is asked about the others' tracked files in the same runs.
                RepositoryCheck& check = checks.emplace_back();
                check.root = *root;
                check.scope = relative_text(absolute[i].parent_path(), *root);
                check.rel = lossy_utf8(relative_text(absolute[i], *root));
                for (const std::size_t member : members[*root])
                    check.artifacts.push_back(relative_text(absolute[member], *root));
                git.submit(check);
            }
            const auto& members_of_root = members[*root];
            const auto at = std::find(members_of_root.begin(), members_of_root.end(), i);
            git_of.emplace_back(known->second,
                                static_cast<std::size_t>(at - members_of_root.begin()));
        } else {
            git_of.emplace_back(SIZE_MAX, 0);
        }
        findings.push_back(std::move(finding));
    }
    if (!checks.empty() && !activity.cancelled())
        activity.set_stage(Stage::Git, lossy_utf8(checks.back().root.string()));
    git.finish();

    for (std::size_t f = 0; f < findings.size(); ++f) {
        ArtifactFinding& finding = findings[f];
        if (const auto [c, k] = git_of[f]; c != SIZE_MAX) {
            const RepositoryCheck& check = checks[c];
            finding.last_commit_days = check.activity.last_commit_days;
            finding.dirty = check.activity.dirty;
            finding.git_unreadable = check.activity.unreadable || check.tracked_unknown;
            if (k < check.tracked.size()) finding.tracked = check.tracked[k];
        }
        if (activity.cancelled()) break;
        place_in_surroundings(finding, surroundings);
    }
    return findings;
}

std::vector<fs::path> discovery_roots(const Environment& env) {
    const auto home = env.get("HOME");
    if (!home) return {fs::path(".")};
    std::vector<fs::path> roots;
    for (std::string_view name : STANDARD_PROJECT_ROOTS) {
        fs::path root = path_from_text(*home) / path_from_text(name);
        std::error_code ec;
        if (fs::exists(root, ec)) roots.push_back(std::move(root));
    }
    if (roots.empty()) roots.emplace_back(".");
    return roots;
}

std::vector<ArtifactFinding> scan_directory(const fs::path& root, const Clock& clock,
                                            Activity* activity) {
    ScanSurroundings surroundings{ProcessEnvironment()};
    return scan_directory(root, surroundings, clock, activity);
}

std::vector<ArtifactFinding> discover_artifacts(const Environment& env, const Clock& clock,
                                                Activity* activity) {
    ScanSurroundings surroundings(env);
    std::vector<ArtifactFinding> findings;
    for (const auto& root : discovery_roots(env)) {
        auto found = scan_directory(root, surroundings, clock, activity);
        findings.insert(findings.end(), std::make_move_iterator(found.begin()),
                        std::make_move_iterator(found.end()));
    }
    return findings;
}

std::vector<ArtifactFinding> artifacts_for_target(const std::optional<std::string>& target_dir,
                                                  const Environment& env, const Clock& clock,
                                                  Activity* activity) {
    if (target_dir && !is_blank(*target_dir)) {
        ScanSurroundings surroundings(env);
        return scan_directory(path_from_text(*target_dir), surroundings, clock, activity);
    }
    return discover_artifacts(env, clock, activity);
}

}  // namespace kuv
