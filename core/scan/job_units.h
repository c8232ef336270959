#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/quarantine/batch_move.h"
#include "core/security/user_manager.h"
#include "core/support/json.h"

namespace kuv {

/// What became of one unit whose files were moved into the vault.
struct UnitOutcome {
    std::string unit;
    std::string plist_path;
    std::optional<bool> was_enabled;
    std::optional<bool> was_running;
    bool asked_to_stop = false;
};

/// Asks the user manager what each unit among `items` is doing (enabled, running), into each
/// item's job state, which the vault keeps with the item. False, and nothing asked, when no
/// unit is among them or no user manager answers.
bool note_unit_states(std::vector<BatchItem>& items, UserManager& manager);

/// After `batch` moved some of `items`: with a reachable manager (`reachable`), it reads its
/// folders again ("daemon-reload") and every moved unit that was running, or whose state is
/// unknown, is asked to stop. One outcome per moved unit, in batch order.
std::vector<UnitOutcome> settle_moved_units(const std::vector<BatchItem>& items,
                                            const BatchOutcome& batch, UserManager& manager,
                                            bool reachable);

/// {"unit", "plist_path", "was_enabled", "was_running", "asked_to_stop"}; unknown states null.
Json to_json(const UnitOutcome& outcome);

/// What a quarantine of `items` will do, for the person to read before it runs:
/// {"manager": reachable, "jobs": [{"plist_path", "unit", "links", "folders", "running",
/// "override"}]}, one job per item; "unit" and "running" null where they do not apply or are
/// unknown; "override" the file that turns the job off for the user where the job file is not
/// the user's to move (it stays), null where the job file itself moves.
Json unit_plan_json(const std::vector<BatchItem>& items, bool reachable);

}  // namespace kuv
