#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/text_format.h"
#include "core/support/json.h"
#include "core/support/result.h"

namespace kuv::cli {

/// "30d", "12h", "2w" in seconds; nothing for anything else.
std::optional<std::int64_t> parse_age(std::string_view text);

/// What is wrong with the vault, from `kuv_vault_status`: an unreadable manifest, manifests set
/// aside, items the manifest does not list. Empty when all is well.
std::string render_vault_health(const Json& status, const Style& style);

/// The items a purge is about to delete, with their sizes.
std::string render_purge_plan(const std::vector<Json>& entries, const Style& style);

/// `kuv_quarantine_purge`'s reply: what went and what it freed, and what could not go.
std::string render_purged(const Json& reply, const Style& style);

/// The vault id that `typed` names among `entries` (the reply of kuv_quarantine_list): the id
/// itself, or the one id it begins, as git takes a short hash. The error names what was typed
/// and, when it begins several ids, which.
Result<std::string> resolve_vault_id(const Json& entries, const std::string& typed);

/// A restore refused because something is at its destination.
std::string restore_conflict_text(const std::string& target);

}  // namespace kuv::cli
