#include "core/commands/command_table.h"

namespace kuv {

void bind_vault_commands(CommandTable&, const Services&) {}

}  // namespace kuv
