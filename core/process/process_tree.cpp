#include "core/process/process_tree.h"

#include <unordered_set>

namespace kuv {

std::vector<std::uint32_t> collect_process_tree(const ProcessTable& table, std::uint32_t root) {
    std::vector<std::uint32_t> result{root};
    // Reused ids can make parent links loop; an id is taken at most once, so the walk ends.
    std::unordered_set<std::uint32_t> seen{root};
    std::vector<std::uint32_t> stack{root};
    while (!stack.empty()) {
        std::uint32_t id = stack.back();
        stack.pop_back();
        for (const ProcessInfo& info : table.processes()) {
            if (info.parent_pid == id && seen.insert(info.pid).second) {
                result.push_back(info.pid);
                stack.push_back(info.pid);
            }
        }
    }
    return result;
}

std::optional<std::uint32_t> find_caller_in_tree(const ProcessTable& table,
                                                 const std::vector<std::uint32_t>& tree,
                                                 std::uint32_t self) {
    std::unordered_set<std::uint32_t> line{self};
    for (const ProcessInfo* info = table.find(self); info != nullptr && info->parent_pid;) {
        // Parent links may loop when ids are reused.
        if (!line.insert(*info->parent_pid).second) break;
        info = table.find(*info->parent_pid);
    }
    for (const std::uint32_t id : tree) {
        if (line.contains(id)) return id;
    }
    return std::nullopt;
}

}  // namespace kuv
