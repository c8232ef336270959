#include "core/commands/command_table.h"

namespace kuv {

void bind_inspect_commands(CommandTable&, const Services&) {}

}  // namespace kuv
