/*
 * Checks what a person chose against what a fresh scan finds, so that a batch acts only on items
 * that are both chosen and still valid. For paths, each finding is allowed or declined first, and
 * left_alone then reports the chosen ones that got no answer. Processes are matched by pid and
 * start time together.
 */
#include "core/scan/consent.h"

#include <algorithm>

#include "core/telemetry/sludge/artifact_verdict.h"

namespace kuv {

bool PathConsent::allows(std::string_view path) {
    if (!chosen_) return true;
    if (!is_chosen(chosen_, path)) return false;
    answered_.emplace(path);
    return true;
}

void PathConsent::decline(std::string_view path, std::string reason) {
    // The first answer stands: once a path is allowed or declined, a later decline adds no second
    // report.
    if (!chosen_ || !is_chosen(chosen_, path) || answered_.contains(path)) return;
    answered_.emplace(path);
    declined_.push_back({std::string(path), std::move(reason)});
}

std::vector<NotMoved> PathConsent::left_alone() const {
    std::vector<NotMoved> items = declined_;
    if (!chosen_) return items;
    std::set<std::string_view> reported;
    for (const auto& path : *chosen_) {
        // With a, b, b chosen and only a answered, b is reported once.
        if (answered_.contains(path) || !reported.insert(path).second) continue;
        items.push_back({path, std::string(NO_LONGER_FOUND_TEXT)});
    }
    return items;
}

std::string no_longer_reclaimable(std::string_view keep_reason) {
    return keep_reason.empty()
               ? std::string("No longer judged reclaimable; left alone")
               : "No longer judged reclaimable (" + std::string(keep_reason) + "); left alone";
}

std::vector<ArtifactFinding> consented_artifacts(std::vector<ArtifactFinding> findings,
                                                 PathConsent& consent) {
    std::vector<ArtifactFinding> allowed;
    for (auto& finding : findings) {
        const ArtifactVerdict verdict = assess_artifact(finding);
        // The verdict is taken again on the fresh finding, so a folder that became worth keeping
        // since it was shown is declined even though it was chosen.
        if (verdict.action != RecommendedAction::Reclaim) {
            consent.decline(finding.path, no_longer_reclaimable(verdict.keep_reason));
        } else if (consent.allows(finding.path)) {
            allowed.push_back(std::move(finding));
        }
    }
    return allowed;
}

Json to_json(const NotAsked& item) {
    Json j = Json::object();
    j["pid"] = item.pid;
    j["error"] = item.error;
    return j;
}

ZombieConsent choose_zombies(std::vector<ZombieFinding> zombies, const ShownProcesses& shown,
                             const std::function<const ProcessInfo*(std::uint32_t)>& now) {
    ZombieConsent consent;
    if (!shown) {
        consent.to_ask = std::move(zombies);
        return consent;
    }
    for (const auto& target : *shown) {
        if (std::any_of(consent.to_ask.begin(), consent.to_ask.end(),
                        [&](const ZombieFinding& z) { return z.target.pid == target.pid; }))
            continue;  // listed twice: asked once
        // Both values must match because a pid can be reused: if pid 40 was shown with start 900
        // and now has start 1500, it is another process and is not asked.
        const auto found = std::find_if(zombies.begin(), zombies.end(), [&](const auto& z) {
            return z.target.pid == target.pid && z.target.start_ticks == target.start_ticks;
        });
        if (found != zombies.end()) {
            // Copied rather than moved, since the list is searched again for the next target.
            consent.to_ask.push_back(*found);
            continue;
        }
        const ProcessInfo* info = now(target.pid);
        std::string why;
        if (info == nullptr) {
            why = "No longer running; left alone";
        } else if (info->start_ticks != target.start_ticks) {
            why = "The PID now names another process; left alone";
        } else {
            // Same process as shown, but absent from the zombies found now.
            why = "No longer a zombie; left alone";
        }
        if (std::none_of(consent.left_alone.begin(), consent.left_alone.end(),
                         [&](const NotAsked& n) { return n.pid == target.pid; }))
            consent.left_alone.push_back({target.pid, std::move(why)});
    }
    return consent;
}

}  // namespace kuv
