#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/security/launch_agent_scan.h"
#include "core/security/threat_assessment.h"
#include "core/support/json.h"
#include "core/watch/folder_watcher.h"
#include "core/watch/kept_jobs.h"

namespace kuv {

/// Every place the sentinel reads jobs from, existing or not, as `sentinel_sources` lists them.
std::vector<WatchedPlace> sentinel_watch_places(const LaunchAgentSources& sources);

/// A job that became worth a word: new, changed, or newly rated Suspicious or Malicious.
struct WatchAlert {
    std::string label;
    std::string job_path;            ///< the job file's path as text
    std::filesystem::path job_file;  ///< the native path, for the move into the vault
    std::string program;             ///< what the job runs, as resolved; "" when unknown
    ThreatLevel threat_level = ThreatLevel::Suspicious;
    std::string reason;
    std::string digest;  ///< SHA-256 of the job file's content, for keeping it
    /// The same job file was alerted before in this run: its notification is replaced.
    bool replaces = false;
};

/// {"event": "alert", "label", "path", "program", "threat_level", "reason", "sha256",
/// "replaces"}.
Json to_json(const WatchAlert& alert);

/// What one evaluation looked at and found.
struct WatchEvaluation {
    std::vector<std::filesystem::path> changed;  ///< the batch's paths
    bool rescan = false;                         ///< events were lost; everything was read
    std::vector<WatchAlert> alerts;
};

/// Reads every job of the sources; scan_launch_agents in production.
using JobScan = std::function<std::vector<LaunchAgentRecord>(const LaunchAgentSources&)>;

/// The sentinel, watching: a batch of changes in its folders leads to one reading and rating
/// of every job, and jobs rated Suspicious or Malicious that are new or changed since the
/// previous reading are alerted, once. Kept jobs (same content) and job files an installed
/// package owns stay quiet. The first reading, at `start`, only learns what is there.
class SentinelWatch {
  public:
    SentinelWatch(LaunchAgentSources sources, std::unique_ptr<FolderWatcher> watcher,
                  std::shared_ptr<KeptJobs> kept, JobScan scan = {});

    /// Watches the folders and reads what is there now.
    Result<void> start();

    /// Waits up to `timeout` for a batch of changes and evaluates it. Nothing on a timeout or
    /// an interrupt.
    std::optional<WatchEvaluation> wait(std::chrono::milliseconds timeout);

    /// Ends a `wait` from another thread or a signal handler.
    void interrupt() { watcher_->interrupt(); }

    /// Readings so far, the first one included.
    int evaluations() const { return evaluations_; }

    const FolderWatcher& watcher() const { return *watcher_; }
    KeptJobs& kept() { return *kept_; }

  private:
    struct Seen {
        std::string digest;
        ThreatLevel level;
        std::string reason;
        bool operator==(const Seen&) const = default;
    };

    std::vector<WatchAlert> evaluate();

    LaunchAgentSources sources_;
    std::unique_ptr<FolderWatcher> watcher_;
    std::shared_ptr<KeptJobs> kept_;
    JobScan scan_;
    std::map<std::string, Seen> flagged_;
    std::set<std::string> alerted_;
    int evaluations_ = 0;
};

}  // namespace kuv
