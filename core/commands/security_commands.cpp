#include <cstdint>
#include <filesystem>

#include "core/commands/command_table.h"
#include "core/commands/outcomes.h"
#include "core/quarantine/quarantine.h"
#include "core/quarantine/vault.h"
#include "core/scan/consent.h"
#include "core/security/launch_agent_scan.h"
#include "core/security/security_item.h"

namespace kuv {

void bind_security_commands(CommandTable& table, const Services& services) {
    table.set_tracked("kuv_quarantine_security",
                      [services](const CommandArgs& args, Activity& activity) -> CommandResult {
                          // The scan comes first: it only reads, and the vault folder is created
                          // only after it. With `paths`, only the job files the person chose (and
                          // still flagged) move.
                          PathConsent consent(args.optional_strings("paths"));
                          activity.set_stage(Stage::LaunchAgents);
                          const auto flagged =
                              flagged_launch_agents(scan_launch_agents(*services.env));
                          if (activity.cancelled()) return fail(std::string(CANCELLED_TEXT));
                          const auto vault = open_vault(*services.env);
                          if (!vault) return fail(vault.error());
                          std::uint64_t moved = 0;
                          // A chosen job file no longer flagged is left alone and reported.
                          std::vector<LaunchAgentVerdict> chosen;
                          for (const auto& verdict : flagged) {
                              if (consent.allows(verdict.plist_path)) chosen.push_back(verdict);
                          }
                          std::vector<NotMoved> not_moved = consent.left_alone();
                          for (const auto& verdict : chosen) {
                              if (activity.cancelled()) return fail(cancelled_after_moving(moved));
                              std::error_code ec;
                              if (!std::filesystem::exists(verdict.plist_file, ec)) continue;
                              activity.set_stage(Stage::Moving, verdict.plist_path);
                              // A file the user may not move (a system folder) fails here and is
                              // not counted.
                              const auto entry = quarantine_item(
                                  *vault, verdict.plist_file, SECURITY_ITEM_TYPE, *services.clock);
                              if (entry) {
                                  ++moved;
                                  activity.add_moved();
                              } else {
                                  not_moved.push_back({verdict.plist_path, entry.error()});
                              }
                          }
                          return with_outcomes(args, Json(moved), not_moved);
                      });
}

}  // namespace kuv
