/*
 * Serves kuv_inspect_process: looks one pid up in a freshly refreshed process table and replies
 * with the findings as JSON, or with the inspection's error.
 */
#include <filesystem>
#include <optional>

#include "core/commands/command_table.h"
#include "core/process/process_inspection.h"

namespace kuv {

void bind_inspect_commands(CommandTable& table, const Services& services) {
    table.set("kuv_inspect_process", [services](const CommandArgs& args) -> CommandResult {
        const std::uint32_t pid = args.pid("pid");
        // Each call owns its table, so inspections running at once on the pool share none.
        std::unique_ptr<ProcessTable> processes = services.new_process_table();
        refresh_process_table(*processes);
        std::optional<std::filesystem::path> home;
        // Without HOME the inspection still runs, with `home` left empty.
        if (auto value = services.env->get("HOME")) home = std::filesystem::path(*value);
        auto inspection = inspect_process(*processes, pid, home);
        if (!inspection) return fail(std::move(inspection.error()));
        return process_inspection_json(*inspection);
    });
}

}  // namespace kuv
