/*
 * Turns batches of folder changes into alerts about scheduled jobs. Each batch, whatever it names,
 * leads to a full scan in evaluate, which rates every job, drops those a package owns and compares
 * the rest with the previous reading in flagged_. Jobs already known in the same state, or kept by
 * the person, give no alert. Call start before wait: its first evaluation fills flagged_ without
 * alerting, and without it the first batch would be spent on that.
 */
#include "core/watch/sentinel_watch.h"

#include "core/security/entry_file.h"
#include "core/security/package_ownership.h"
#include "core/watch/sha256.h"

namespace kuv {

namespace fs = std::filesystem;

namespace {

// Compares whole path parts, not text. With home /home/a, the file /home/a/x gives "x" and counts
// as inside, while /home/ab/x gives "../ab/x" and does not, though the two share a text prefix. An
// empty result means no relative path exists, as between an absolute and a relative one.
bool under_home(const fs::path& file, const std::string& home) {
    if (home.empty()) return false;
    const auto relative =
        file.lexically_normal().lexically_relative(fs::path(home).lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::vector<WatchedPlace> sentinel_watch_places(const LaunchAgentSources& sources) {
    std::vector<WatchedPlace> places;
    for (const auto& source : sentinel_sources(sources))
        places.push_back({source.path, source.is_folder, source.with_children});
    return places;
}

Json to_json(const WatchAlert& alert) {
    return Json{{"event", "alert"},
                {"label", alert.label},
                {"path", alert.job_path},
                {"program", alert.program},
                {"threat_level", threat_level_text(alert.threat_level)},
                {"reason", alert.reason},
                {"sha256", alert.digest},
                {"replaces", alert.replaces}};
}

// An empty scan function falls back to the real scan, so a caller can pass its own source of
// records.
SentinelWatch::SentinelWatch(LaunchAgentSources sources, std::unique_ptr<FolderWatcher> watcher,
                             std::shared_ptr<KeptJobs> kept, JobScan scan)
    : sources_(std::move(sources)),
      watcher_(std::move(watcher)),
      kept_(std::move(kept)),
      scan_(scan ? std::move(scan) : JobScan([](const LaunchAgentSources& from) {
          return scan_launch_agents(from);
      })) {}

Result<void> SentinelWatch::start() {
    // Watching begins before the first reading, so a change made during that reading still arrives
    // as a batch instead of falling between the two.
    if (auto watched = watcher_->watch(sentinel_watch_places(sources_)); !watched) return watched;
    evaluate();
    return {};
}

std::optional<WatchEvaluation> SentinelWatch::wait(std::chrono::milliseconds timeout) {
    auto batch = watcher_->next_batch(timeout);
    if (!batch) return std::nullopt;
    WatchEvaluation evaluation;
    evaluation.changed = std::move(batch->paths);
    // Lost events need no path of their own, as evaluate reads every job anyway; the flag only
    // tells the caller.
    evaluation.rescan = batch->overflow;
    evaluation.alerts = evaluate();
    return evaluation;
}

std::vector<WatchAlert> SentinelWatch::evaluate() {
    const bool first = evaluations_++ == 0;
    // The person may have kept a job from another KUV (the tray app beside `kuv watch`).
    (void)kept_->reload();
    const auto records = scan_(sources_);

    // Borrows its record from the scan's result, so that vector must stay unchanged until the
    // alerts are built.
    struct Candidate {
        const LaunchAgentRecord* record;
        LaunchAgentVerdict verdict;
        std::string digest;
    };
    std::vector<Candidate> candidates;
    std::set<std::string> job_files;
    for (const auto& record : records) {
        auto verdict = assess_launch_agent(record);
        if (verdict.action != RecommendedAction::Quarantine) continue;
        const auto content = read_entry_file(record.plist_file);
        std::string digest = sha256_hex(content ? *content : std::string());
        // Packages never install into the home folder: only job files elsewhere need the
        // second pass over the package lists (the scan's own pass asks about programs).
        if (!under_home(record.plist_file, sources_.user.home))
            job_files.insert(record.plist_file.string());
        candidates.push_back({&record, std::move(verdict), std::move(digest)});
    }
    // What the package manager wrote is the system's, not an intruder's: never alerted.
    const auto owned = job_files.empty()
                           ? std::set<std::string>()
                           : package_owned_paths(job_files, sources_.user.package_lists);

    // Built anew each time, so a job that vanished or lost its rating is forgotten here and counts
    // as new if it returns.
    std::map<std::string, Seen> flagged;
    std::vector<WatchAlert> alerts;
    for (auto& candidate : candidates) {
        if (owned.count(candidate.record->plist_file.string())) continue;
        const auto& verdict = candidate.verdict;
        Seen seen{candidate.digest, verdict.threat_level, verdict.rationale};
        const auto before = flagged_.find(verdict.plist_path);
        // Digest, level and reason must all match. Unchanged content whose level moves from
        // Suspicious to Malicious is therefore alerted again, and so is edited content with the
        // same rating.
        const bool known = before != flagged_.end() && before->second == seen;
        // Recorded before the quiet cases are skipped, so jobs found by the first reading and kept
        // jobs also become part of the next comparison.
        flagged[verdict.plist_path] = seen;
        if (first || known || kept_->contains(verdict.plist_path, candidate.digest)) continue;
        const auto& record = *candidate.record;
        WatchAlert alert;
        alert.label = verdict.label;
        alert.job_path = verdict.plist_path;
        alert.job_file = verdict.plist_file;
        // The resolved target comes first, then the first command's program, then the first raw
        // argument; with none of them the text stays empty.
        if (record.target)
            alert.program = *record.target;
        else if (!record.commands.empty() && record.commands.front().program)
            alert.program = *record.commands.front().program;
        else if (!record.program_arguments.empty())
            alert.program = record.program_arguments.front();
        alert.threat_level = verdict.threat_level;
        alert.reason = verdict.rationale;
        alert.digest = candidate.digest;
        // The insert reports false for a path already in the set, so the first alert for a path
        // has replaces false and later ones true. Paths are not removed, even when the job
        // disappears in between.
        alert.replaces = !alerted_.insert(verdict.plist_path).second;
        alerts.push_back(std::move(alert));
    }
    flagged_ = std::move(flagged);
    return alerts;
}

}  // namespace kuv
