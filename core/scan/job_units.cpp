/*
 * Carries the state of user units through a quarantine. The states are noted on the batch items
 * before the move, the plan shows them to the person, and after the move they decide which units
 * are asked to stop. The functions share no state of their own; the items vector links them and
 * must keep its order in between.
 */
#include "core/scan/job_units.h"

#include <algorithm>

#include "core/support/utf8.h"

namespace kuv {

namespace {

Json maybe(const std::optional<bool>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// Call this before the files move: settle_moved_units reads the states stored here and does not
// query the manager for them again.
bool note_unit_states(std::vector<BatchItem>& items, UserManager& manager) {
    const bool any = std::any_of(items.begin(), items.end(),
                                 [](const BatchItem& item) { return !item.job.unit.empty(); });
    if (!any || !manager.reachable()) return false;
    for (auto& item : items) {
        if (item.job.unit.empty()) continue;
        item.job.enabled = manager.enabled(item.job.unit);
        item.job.active = manager.active(item.job.unit);
    }
    return true;
}

std::vector<UnitOutcome> settle_moved_units(const std::vector<BatchItem>& items,
                                            const BatchOutcome& batch, UserManager& manager,
                                            bool reachable) {
    std::vector<UnitOutcome> out;
    for (const std::size_t index : batch.moved_items) {
        // The indexes in moved_items refer to this same vector; at() throws if one is out of
        // range.
        const BatchItem& item = items.at(index);
        if (item.job.unit.empty()) continue;
        out.push_back({item.job.unit, item.shown, item.job.enabled, item.job.active, false});
    }
    // Without a manager the outcomes still carry the noted states, and asked_to_stop stays false.
    if (out.empty() || !reachable) return out;
    // Reloaded first: the manager forgets the moved files, and keeps the running instance
    // only until it is asked to stop.
    manager.reload();
    for (auto& unit : out) {
        // An empty optional also differs from false, so true and unknown both lead to a stop
        // request, and only a unit known to be stopped is skipped.
        if (unit.was_running != false) unit.asked_to_stop = manager.stop(unit.unit);
    }
    return out;
}

Json to_json(const UnitOutcome& outcome) {
    Json j = Json::object();
    j["unit"] = outcome.unit;
    j["plist_path"] = outcome.plist_path;
    j["was_enabled"] = maybe(outcome.was_enabled);
    j["was_running"] = maybe(outcome.was_running);
    j["asked_to_stop"] = outcome.asked_to_stop;
    return j;
}

Json unit_plan_json(const std::vector<BatchItem>& items, bool reachable) {
    Json jobs = Json::array();
    for (const auto& item : items) {
        std::uint64_t links = 0;
        std::uint64_t folders = 0;
        for (const auto& piece : item.companions) {
            std::error_code ec;
            // Does not follow links, so a link to a folder counts as a link and not as a folder. A
            // piece that is missing or cannot be read adds to neither count, and the error code
            // keeps it from throwing.
            const auto status = std::filesystem::symlink_status(piece, ec);
            if (std::filesystem::is_symlink(status)) ++links;
            if (std::filesystem::is_directory(status)) ++folders;
        }
        Json job = Json::object();
        job["plist_path"] = item.shown;
        job["unit"] = item.job.unit.empty() ? Json(nullptr) : Json(item.job.unit);
        job["links"] = links;
        job["folders"] = folders;
        job["running"] = maybe(item.job.active);
        // Not the person's to move: the file stays, and this one in their own folder turns
        // it off for them.
        job["override"] = item.turn_off ? Json(path_text(item.turn_off->path)) : Json(nullptr);
        jobs.push_back(std::move(job));
    }
    Json plan = Json::object();
    plan["manager"] = reachable;
    plan["jobs"] = std::move(jobs);
    return plan;
}

}  // namespace kuv
