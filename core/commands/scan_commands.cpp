#include "core/commands/command_table.h"
#include "core/commands/outcomes.h"
#include "core/scan/scan_report.h"
#include "core/scan/sweep.h"
#include "core/security/launch_agent_scan.h"

namespace kuv {
namespace {

ScanSources scan_sources(const Services& services) {
    return ScanSources{
        *services.env,
        *services.clock,
        services.new_process_table,
        [env = services.env] { return scan_launch_agents(*env); },
    };
}

}  // namespace

void bind_scan_commands(CommandTable& table, const Services& services) {
    table.set("kuv_scan", [services](const CommandArgs& args) -> CommandResult {
        return to_json(
            build_scan_report(args.optional_string("targetDir"), scan_sources(services)));
    });
    table.set("kuv_sweep", [services](const CommandArgs& args) -> CommandResult {
        auto report = run_sweep(args.optional_string("targetDir"), scan_sources(services),
                                terminate_gracefully, args.optional_strings("paths"));
        if (!report) return fail(report.error());
        return with_outcomes(args, to_json(*report), report->not_moved);
    });
}

}  // namespace kuv
