#include "core/commands/command_table.h"

namespace kuv {

void bind_security_commands(CommandTable&, const Services&) {}

}  // namespace kuv
