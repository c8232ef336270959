#include "core/commands/command_table.h"
#include "core/commands/outcomes.h"
#include "core/quarantine/vault.h"
#include "core/scan/chosen.h"
#include "core/support/rounding.h"
#include "core/telemetry/sludge/artifact_sweep.h"
#include "core/telemetry/sludge/artifact_walk.h"
#include "core/telemetry/sludge/sludge_measure.h"

namespace kuv {

void bind_sludge_commands(CommandTable& table, const Services& services) {
    table.set_tracked("kuv_measure_sludge",
                      [services](const CommandArgs& args, Activity& activity) -> CommandResult {
                          const auto findings =
                              artifacts_for_target(args.optional_string("targetDir"), *services.env,
                                                   *services.clock, &activity);
                          if (activity.cancelled()) return fail(std::string(CANCELLED_TEXT));
                          return to_json(measure_findings(findings), args.boolean("includeKept"));
                      });

    table.set_tracked(
        "kuv_sweep_sludge",
        [services](const CommandArgs& args, Activity& activity) -> CommandResult {
            // The walk comes first; the vault folder is only created once there is a result to act
            // on. With `paths`, only the folders the person chose (and still judged reclaimable)
            // move.
            const auto findings =
                only_chosen(artifacts_for_target(args.optional_string("targetDir"), *services.env,
                                                 *services.clock, &activity),
                            args.optional_strings("paths"));
            if (activity.cancelled()) return fail(std::string(CANCELLED_TEXT));
            const auto vault = open_vault(*services.env);
            if (!vault) return fail(vault.error());
            const ArtifactSweep sweep =
                sweep_artifacts(findings, *vault, *services.clock, &activity, *services.file_ops);
            if (activity.cancelled()) return fail(cancelled_after_moving(sweep.folders_moved));
            return with_outcomes(
                args,
                Json::array(
                    {sweep.bytes_reclaimed,
                     json_f64(round2(static_cast<double>(sweep.bytes_reclaimed) / BYTES_PER_GB)),
                     sweep.folders_moved}),
                sweep.not_moved);
        });
}

}  // namespace kuv
