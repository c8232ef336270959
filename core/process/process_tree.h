#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/process/process_table.h"

namespace kuv {

/// The root id followed by every descendant in discovery order (depth first with an explicit
/// stack, table order among siblings, the most recently found child expanded first). The root
/// is listed even when it is not in the table. Ends and lists each id once even when parent
/// links form a loop.
std::vector<std::uint32_t> collect_process_tree(const ProcessTable& table, std::uint32_t root);

/// The first id of `tree` that is `self` or one of its ancestors by the table's parent links:
/// asking that process to close would end the caller, or the shell or session it runs in.
std::optional<std::uint32_t> find_caller_in_tree(const ProcessTable& table,
                                                 const std::vector<std::uint32_t>& tree,
                                                 std::uint32_t self);

}  // namespace kuv
