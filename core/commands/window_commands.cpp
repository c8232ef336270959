#include "core/commands/command_table.h"

namespace kuv {

// Without windows (the CLI, tests) the two window commands have nothing to do and reply null;
// the desktop shell replaces them with real window operations.
void bind_window_commands(CommandTable& table, const Services&) {
    table.set("close_popout", [](const CommandArgs&) -> CommandResult { return nullptr; });
    table.set("open_dashboard", [](const CommandArgs&) -> CommandResult { return nullptr; });
}

}  // namespace kuv
