#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/process/process_control.h"
#include "core/process/process_table.h"
#include "core/quarantine/quarantine.h"
#include "core/scan/chosen.h"
#include "core/scan/scan_report.h"
#include "core/telemetry/sludge/artifact_walk.h"

namespace kuv {

/// The processes a person was shown, each with the start time it had then. Absent: every
/// process the batch finds, as without a choice.
using ShownProcesses = std::optional<std::vector<ProcessTarget>>;

/// What a person confirmed for a sweep: the paths of the artefact folders and job files, and the
/// processes. Each part absent means all of its kind, as without a choice.
struct SweepChoice {
    Chosen paths;
    ShownProcesses processes;

    SweepChoice() = default;
    SweepChoice(Chosen chosen_paths,
                ShownProcesses shown = std::nullopt)  // NOLINT: a choice of paths alone
        : paths(std::move(chosen_paths)), processes(std::move(shown)) {}
};

/// A chosen path the batch did not act on, because its fresh findings no longer offer it.
inline constexpr std::string_view NO_LONGER_FOUND_TEXT = "No longer among the findings; left alone";

/// Holds a person's choice of paths against a batch's fresh findings: a finding is acted on only
/// when it was chosen, and every chosen path no finding answered is reported, never dropped.
class PathConsent {
  public:
    explicit PathConsent(Chosen chosen) : chosen_(std::move(chosen)) {}

    /// True when `path` may be acted on: there is no choice, or it was chosen. A chosen path
    /// allowed here counts as answered.
    bool allows(std::string_view path);

    /// Why a chosen `path` is not acted on although it was found (say, judged worth keeping
    /// now). Ignored for a path that was not chosen or is answered already.
    void decline(std::string_view path, std::string reason);

    /// Every chosen path neither allowed nor declined, each once, with NO_LONGER_FOUND_TEXT,
    /// after the declined ones with their reasons; in the order they were chosen.
    std::vector<NotMoved> left_alone() const;

  private:
    Chosen chosen_;
    std::set<std::string, std::less<>> answered_;
    std::vector<NotMoved> declined_;
};

/// The reason a kept artefact folder that was chosen is not moved: its verdict's own words.
std::string no_longer_reclaimable(std::string_view keep_reason);

/// The fresh artefact findings still judged reclaimable that `consent` allows, in their order;
/// a chosen folder judged worth keeping now is declined with its reason.
std::vector<ArtifactFinding> consented_artifacts(std::vector<ArtifactFinding> findings,
                                                 PathConsent& consent);

/// A shown process the sweep did not ask to close, and why.
struct NotAsked {
    std::uint32_t pid = 0;
    std::string error;
};

/// Keys in order: pid, error.
Json to_json(const NotAsked& item);

/// Which of the zombies found now may be asked to close.
struct ZombieConsent {
    std::vector<ZombieFinding> to_ask;
    std::vector<NotAsked> left_alone;  ///< shown processes that are not asked, in shown order
};

/// Without `shown`, every zombie found. With it, only the zombies that were shown with the same
/// start time; every other shown process is left alone with its reason, read from `now` (a
/// table refreshed after the zombies were found): no longer running, the pid now names another
/// process, or no longer a zombie. Zombies found now that were not shown are neither asked nor
/// reported.
ZombieConsent choose_zombies(std::vector<ZombieFinding> zombies, const ShownProcesses& shown,
                             const std::function<const ProcessInfo*(std::uint32_t)>& now);

}  // namespace kuv
