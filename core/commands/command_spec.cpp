#include "core/commands/command_spec.h"

namespace kuv {

const std::vector<CommandSpec>& command_specs() {
    static const std::vector<CommandSpec> specs = {
        // `includeKept` adds the artefact folders judged worth keeping, for a page that shows them;
        // `includeTargets` adds each zombie's start time, for a sweep of exactly those shown.
        {"kuv_scan",
         {{"targetDir", ArgType::OptionalString},
          {"includeKept", ArgType::OptionalBool},
          {"includeTargets", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::Scan},
        // `paths` and `processes`: only what the person was shown and confirmed is acted on.
        {"kuv_sweep",
         {{"targetDir", ArgType::OptionalString},
          {"paths", ArgType::OptionalStringArray},
          {"processes", ArgType::OptionalProcessList},
          {"outcomes", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::Sweep},
        {"close_popout", {}, RunsOn::EventLoop, Guard::None},
        {"open_dashboard", {}, RunsOn::EventLoop, Guard::None},
        // `processes`: only the zombies that were shown, each as it was then.
        {"kuv_chill_procs",
         {{"processes", ArgType::OptionalProcessList}, {"outcomes", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None},
        {"kuv_trim_memory", {}, RunsOn::Worker, Guard::None},
        {"kuv_sweep_sludge",
         {{"targetDir", ArgType::OptionalString},
          {"paths", ArgType::OptionalStringArray},
          {"outcomes", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None},
        {"kuv_thaw_process", {{"pid", ArgType::RequiredPid}}, RunsOn::Worker, Guard::None},
        {"kuv_get_gui_apps", {}, RunsOn::Worker, Guard::None},
        {"kuv_activate_app", {{"pid", ArgType::RequiredPid}}, RunsOn::EventLoop, Guard::None},
        // `processes`: only the members of the tree that were shown, each as it was then.
        {"kuv_chill_process",
         {{"pid", ArgType::RequiredPid},
          {"freezeOnly", ArgType::RequiredBool},
          {"processes", ArgType::OptionalProcessList}},
         RunsOn::Worker,
         Guard::None},
        {"kuv_measure_sludge",
         {{"targetDir", ArgType::OptionalString}, {"includeKept", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None},
        {"kuv_quarantine_list", {}, RunsOn::Worker, Guard::None},
        {"kuv_inspect_process", {{"pid", ArgType::RequiredPid}}, RunsOn::Worker, Guard::None},
        {"kuv_get_memory_stats", {}, RunsOn::Worker, Guard::None},
        {"kuv_quarantine_caches",
         {{"paths", ArgType::RequiredStringArray}, {"outcomes", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None},
        {"kuv_quarantine_restore",
         {{"id", ArgType::RequiredString},
          {"to", ArgType::OptionalString},
          {"details", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None},
        {"kuv_quarantine_security",
         {{"paths", ArgType::OptionalStringArray}, {"outcomes", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None},
        {"kuv_get_quarantine_path", {}, RunsOn::Task, Guard::None},
        // `includeTargets` adds each process's start time, for a chill of exactly those shown.
        {"kuv_get_active_processes",
         {{"includeTargets", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None},
        // Upkeep of the vault, beyond moving in and out.
        {"kuv_quarantine_purge",
         {{"ids", ArgType::RequiredStringArray}},
         RunsOn::Worker,
         Guard::None},
        {"kuv_vault_status", {}, RunsOn::Worker, Guard::None},
        {"kuv_vault_recover", {}, RunsOn::Worker, Guard::None},
        // The machine's own memory, beside the fixed 16 GB picture of kuv_get_memory_stats.
        {"kuv_get_system_memory", {}, RunsOn::Worker, Guard::None},
        // The process tree a stop or pause would act on, shown before asking.
        {"kuv_process_tree", {{"pid", ArgType::RequiredPid}}, RunsOn::Worker, Guard::None},
        // What a quarantine of flagged jobs would take along and stop, shown before asking.
        {"kuv_security_plan",
         {{"paths", ArgType::OptionalStringArray}},
         RunsOn::Worker,
         Guard::None},
    };
    return specs;
}

const CommandSpec* find_command_spec(std::string_view name) {
    for (const auto& spec : command_specs()) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

}  // namespace kuv
