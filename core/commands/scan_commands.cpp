#include "core/commands/command_table.h"

namespace kuv {

void bind_scan_commands(CommandTable&, const Services&) {}

}  // namespace kuv
