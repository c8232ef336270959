#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/text_format.h"
#include "core/support/json.h"

namespace kuv::cli {

// Each renderer turns one command's documented reply into the text `kuv` prints for people.
// They are pure: the same reply and style always give the same text. Fields missing from a
// reply read as empty or zero rather than failing, so a newer core never crashes an older view.

/// `kuv_scan`: totals per pattern type, then artefacts, zombies and flagged launch agents.
std::string render_scan_report(const Json& report, const Style& style);

/// What a sweep is about to act on, from a `kuv_scan` reply; empty text when nothing.
std::string render_sweep_plan(const Json& report, const Style& style);

/// What moving the flagged jobs does beyond moving their files, from `kuv_security_plan`: for
/// each unit, the links and drop-in folders that go with it, and whether its running instance
/// will be asked to stop or the change waits for the next login; then each job file in a system
/// folder, which stays and is turned off for the person by an override in their own folder.
/// Empty when neither is listed.
std::string render_unit_plan(const Json& plan, const Style& style);

/// `kuv_sweep`.
std::string render_sweep_report(const Json& report, const Style& style);

/// `kuv_measure_sludge`; `walked` are the folders the measurement walked.
std::string render_measure_report(const Json& report, const std::vector<std::string>& walked,
                                  const Style& style);

/// `kuv_sweep_sludge`: the [bytes, GB, folders] triple; `failed` is how many folders stayed
/// where they were because their move failed.
std::string render_sludge_sweep(const Json& triple, const Style& style, std::size_t failed = 0);

/// The "not_moved" list a batch gives with "outcomes": each item that stayed, and why. Empty
/// when every item moved.
std::string render_not_moved(const Json& not_moved, const Style& style);

/// The "not_asked" list a sweep gives with "outcomes": each shown process left alone, and why;
/// names come from `shown_zombies` (the plan's zombie_items). Empty when every one was asked.
std::string render_not_asked(const Json& not_asked, const Json& shown_zombies, const Style& style);

/// What a sweep confirmed from its plan (a `kuv_scan` reply with "zombie_targets"), as the
/// sweep's arguments: "paths" (the artefact folders and job files listed) and "processes"
/// (each zombie listed with its start time).
Json sweep_choice(const Json& plan);

/// `kuv_quarantine_list`, newest entry first.
std::string render_vault_list(const Json& entries, const Style& style);

/// `kuv_quarantine_restore`: the path the item went back to (a string), or its details (with
/// "details": the path, and for a unit whether it ran before and the line that starts it).
std::string render_restored(const Json& path, const Style& style);

/// `kuv_get_active_processes`.
std::string render_active_processes(const Json& processes, const Style& style);

/// `kuv_get_memory_stats` with the machine's figures of `kuv_get_system_memory` (`machine`
/// may be null when they could not be read).
std::string render_memory_stats(const Json& stats, const Json& machine, const Style& style);

/// `kuv_inspect_process`.
std::string render_inspection(const Json& inspection, const Style& style);

/// `kuv_get_gui_apps`.
std::string render_gui_apps(const Json& apps, const Style& style);

/// The zombie list (from `kuv_get_active_processes`) that `kuv chill` is about to act on.
std::string render_chill_plan(const Json& processes, const Style& style);

/// Number of entries with "is_zombie" true in a `kuv_get_active_processes` reply.
std::uint64_t count_zombies(const Json& processes);

/// True when a `kuv_scan` reply lists nothing to act on.
bool scan_is_empty(const Json& report);

}  // namespace kuv::cli
