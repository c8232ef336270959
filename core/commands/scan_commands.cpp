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
        *services.file_ops,
    };
}

}  // namespace

void bind_scan_commands(CommandTable& table, const Services& services) {
    table.set_tracked("kuv_scan",
                      [services](const CommandArgs& args, Activity& activity) -> CommandResult {
                          const ScanReport report = build_scan_report(
                              args.optional_string("targetDir"), scan_sources(services), &activity);
                          // A cancelled scan stopped part-way: its lists are incomplete, so none of
                          // it is shown.
                          if (activity.cancelled()) return fail(std::string(CANCELLED_TEXT));
                          return to_json(report, args.boolean("includeKept"));
                      });
    table.set_tracked(
        "kuv_sweep", [services](const CommandArgs& args, Activity& activity) -> CommandResult {
            auto report =
                run_sweep(args.optional_string("targetDir"), scan_sources(services),
                          terminate_gracefully, args.optional_strings("paths"), &activity);
            if (!report) return fail(report.error());
            return with_outcomes(args, to_json(*report), report->not_moved);
        });
}

}  // namespace kuv
