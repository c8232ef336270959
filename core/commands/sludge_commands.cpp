#include "core/commands/command_table.h"

namespace kuv {

void bind_sludge_commands(CommandTable&, const Services&) {}

}  // namespace kuv
