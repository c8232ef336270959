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
         Guard::Scan,
         SCAN_REPORT_REPLY},
        // `paths` and `processes`: only what the person was shown and confirmed is acted on.
        {"kuv_sweep",
         {{"targetDir", ArgType::OptionalString},
          {"paths", ArgType::OptionalStringArray},
          {"processes", ArgType::OptionalProcessList},
          {"outcomes", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::Sweep,
         "SweepReport",
         {TOPIC_VAULT, TOPIC_PROCESSES, TOPIC_AGENTS, TOPIC_SLUDGE}},
        {"close_popout", {}, RunsOn::EventLoop, Guard::None, "null"},
        // `view`: the Control Deck's view to show (a figure of the popout opens its own view).
        {"open_dashboard",
         {{"view", ArgType::OptionalString}},
         RunsOn::EventLoop,
         Guard::None,
         "null"},
        // `processes`: only the zombies that were shown, each as it was then.
        {"kuv_chill_procs",
         {{"processes", ArgType::OptionalProcessList}, {"outcomes", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None,
         "unsigned integer",
         {TOPIC_PROCESSES}},
        {"kuv_trim_memory", {}, RunsOn::Worker, Guard::None, "string"},
        {"kuv_sweep_sludge",
         {{"targetDir", ArgType::OptionalString},
          {"paths", ArgType::OptionalStringArray},
          {"outcomes", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None,
         "SludgeSweepResult",
         {TOPIC_VAULT, TOPIC_SLUDGE}},
        {"kuv_thaw_process",
         {{"pid", ArgType::RequiredPid}},
         RunsOn::Worker,
         Guard::None,
         "unsigned integer",
         {TOPIC_PROCESSES}},
        {"kuv_get_gui_apps", {}, RunsOn::Worker, Guard::None, "array of GuiApp"},
        {"kuv_activate_app",
         {{"pid", ArgType::RequiredPid}},
         RunsOn::EventLoop,
         Guard::None,
         "null"},
        // `processes`: only the members of the tree that were shown, each as it was then.
        {"kuv_chill_process",
         {{"pid", ArgType::RequiredPid},
          {"freezeOnly", ArgType::RequiredBool},
          {"processes", ArgType::OptionalProcessList}},
         RunsOn::Worker,
         Guard::None,
         "unsigned integer",
         {TOPIC_PROCESSES}},
        {"kuv_measure_sludge",
         {{"targetDir", ArgType::OptionalString}, {"includeKept", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None,
         "MeasureReport"},
        {"kuv_quarantine_list", {}, RunsOn::Worker, Guard::None, "array of QuarantineEntry"},
        {"kuv_inspect_process",
         {{"pid", ArgType::RequiredPid}},
         RunsOn::Worker,
         Guard::None,
         "ProcessInspection"},
        {"kuv_get_memory_stats", {}, RunsOn::Worker, Guard::None, "MemoryStats"},
        // Caches belong to processes: the inspector and the process list show them.
        {"kuv_quarantine_caches",
         {{"paths", ArgType::RequiredStringArray}, {"outcomes", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None,
         "CacheQuarantineResult",
         {TOPIC_VAULT, TOPIC_SLUDGE, TOPIC_PROCESSES}},
        // A restored item is back where it was: a folder, a cache or a launch agent.
        {"kuv_quarantine_restore",
         {{"id", ArgType::RequiredString},
          {"to", ArgType::OptionalString},
          {"details", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None,
         "string",
         {TOPIC_VAULT, TOPIC_SLUDGE, TOPIC_AGENTS}},
        {"kuv_quarantine_security",
         {{"paths", ArgType::OptionalStringArray}, {"outcomes", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None,
         "unsigned integer",
         {TOPIC_VAULT, TOPIC_AGENTS}},
        {"kuv_get_quarantine_path", {}, RunsOn::Task, Guard::None, "string"},
        // `includeTargets` adds each process's start time, for a chill of exactly those shown;
        // `includeAll` lists every process, not only those worth a look.
        {"kuv_get_active_processes",
         {{"includeTargets", ArgType::OptionalBool}, {"includeAll", ArgType::OptionalBool}},
         RunsOn::Worker,
         Guard::None,
         "array of ActiveProcess"},
        // Upkeep of the vault, beyond moving in and out.
        {"kuv_quarantine_purge",
         {{"ids", ArgType::RequiredStringArray}},
         RunsOn::Worker,
         Guard::None,
         "PurgeResult",
         {TOPIC_VAULT}},
        {"kuv_vault_status", {}, RunsOn::Worker, Guard::None, "VaultStatus"},
        {"kuv_vault_recover", {}, RunsOn::Worker, Guard::None, "RecoverResult"},
        // The machine's own memory, beside the fixed 16 GB picture of kuv_get_memory_stats.
        {"kuv_get_system_memory", {}, RunsOn::Worker, Guard::None, "SystemMemory"},
        // The process tree a stop or pause would act on, shown before asking.
        {"kuv_process_tree",
         {{"pid", ArgType::RequiredPid}},
         RunsOn::Worker,
         Guard::None,
         "ProcessTree"},
        // What a quarantine of flagged jobs would take along and stop, shown before asking.
        {"kuv_security_plan",
         {{"paths", ArgType::OptionalStringArray}},
         RunsOn::Worker,
         Guard::None,
         "SecurityPlan"},
    };
    return specs;
}

const CommandSpec* find_command_spec(std::string_view name) {
    for (const auto& spec : command_specs()) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

std::string_view arg_type_name(ArgType type) {
    switch (type) {
        case ArgType::OptionalString:
            return "optional string";
        case ArgType::RequiredString:
            return "string";
        case ArgType::RequiredPid:
            return "pid";
        case ArgType::RequiredBool:
            return "boolean";
        case ArgType::OptionalBool:
            return "optional boolean";
        case ArgType::RequiredStringArray:
            return "string array";
        case ArgType::OptionalStringArray:
            return "optional string array";
        case ArgType::OptionalProcessList:
            return "optional process list";
    }
    return "unknown";
}

Json command_surface_json() {
    Json surface = Json::array();
    for (const auto& spec : command_specs()) {
        Json args = Json::array();
        for (const auto& arg : spec.args) {
            args.push_back({{"key", arg.key}, {"type", arg_type_name(arg.type)}});
        }
        Json topics = Json::array();
        for (const auto topic : spec.topics)
            topics.push_back(topic);
        Json guard = nullptr;
        if (spec.guard == Guard::Scan) guard = "scan";
        if (spec.guard == Guard::Sweep) guard = "sweep";
        surface.push_back({{"name", spec.name},
                           {"args", std::move(args)},
                           {"reply", spec.reply},
                           {"topics", std::move(topics)},
                           {"busy_guard", std::move(guard)}});
    }
    return surface;
}

}  // namespace kuv
