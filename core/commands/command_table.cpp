/*
 * Stores operations by command name in one tracked form, so the router calls them all alike, and
 * builds the full table from each subsystem's bindings.
 */
#include "core/commands/command_table.h"

#include <fmt/format.h>

#include <stdexcept>

namespace kuv {

void CommandTable::set(std::string_view name, Operation op) {
    // The wrapper drops the activity, so cancelling a plain operation does not stop it.
    set_tracked(name,
                [op = std::move(op)](const CommandArgs& args, Activity&) { return op(args); });
}

void CommandTable::set_tracked(std::string_view name, TrackedOperation op) {
    // A misspelt name throws at binding; dispatch, which needs a spec too, could never reach it.
    if (find_command_spec(name) == nullptr) {
        throw std::logic_error(fmt::format("no command named {}", name));
    }
    ops_[std::string(name)] = std::move(op);
}

const TrackedOperation* CommandTable::find(std::string_view name) const {
    auto it = ops_.find(name);
    return it == ops_.end() ? nullptr : &it->second;
}

CommandTable make_command_table(const Services& services) {
    CommandTable table;
    bind_window_commands(table, services);
    bind_scan_commands(table, services);
    bind_process_commands(table, services);
    bind_sludge_commands(table, services);
    bind_vault_commands(table, services);
    bind_security_commands(table, services);
    bind_inspect_commands(table, services);
    return table;
}

}  // namespace kuv
