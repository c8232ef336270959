#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "core/commands/command_table.h"
#include "core/commands/outcomes.h"
#include "core/process/process_control.h"
#include "core/process/process_snapshot.h"
#include "core/process/process_telemetry.h"
#include "core/process/process_tree.h"
#include "core/process/process_verdict.h"
#include "core/process/system_memory.h"
#include "core/scan/consent.h"

namespace kuv {
namespace {

using Primitive = bool (*)(const ProcessTarget&);

// Ids not in the table are never signalled: a process that started after the refresh was never
// judged, so its action counts as a failure. With `shown`, only the members of the tree that were
// shown, each with the start time it had then, are acted on: a process that joined the tree or
// took a shown pid since is left alone.
std::uint64_t act_on_tree(const ProcessTable& table, std::uint32_t root, Primitive action,
                          const std::optional<std::vector<ProcessTarget>>& shown = std::nullopt) {
    // The tree of init is every process of the machine, and kill() reads ids above INT_MAX as
    // negative ones: such a root is refused as a whole, not just for itself.
    if (root <= 1 || root > static_cast<std::uint32_t>(INT_MAX)) return 0;
    std::uint64_t done = 0;
    for (std::uint32_t id : collect_process_tree(table, root)) {
        const auto target = process_target(table, id);
        if (!target) continue;
        if (shown && std::none_of(shown->begin(), shown->end(), [&](const ProcessTarget& t) {
                return t.pid == target->pid && t.start_ticks == target->start_ticks;
            }))
            continue;
        if (action(*target)) ++done;
    }
    return done;
}

// Refuses a tree that holds this process or one it runs under: closing or pausing it would end
// or hang KUV, the person's shell or the whole session.
std::optional<std::string> holds_caller(const ProcessTable& table,
                                        const std::vector<std::uint32_t>& tree) {
    const auto self = static_cast<std::uint32_t>(getpid());
    const auto found = find_caller_in_tree(table, tree, self);
    if (!found) return std::nullopt;
    const ProcessInfo* info = table.find(*found);
    const std::string name = info != nullptr ? " (" + info->name + ")" : std::string();
    return *found == self
               ? fmt::format("The tree of PID {} holds KUV itself (PID {}); nothing was touched",
                             tree.front(), *found)
               : fmt::format(
                     "The tree of PID {} holds PID {}{}, which KUV runs under; nothing "
                     "was touched",
                     tree.front(), *found, name);
}

}  // namespace

void bind_process_commands(CommandTable& table, const Services& services) {
    auto new_table = services.new_process_table;

    table.set("kuv_get_active_processes", [new_table](const CommandArgs& args) -> CommandResult {
        auto processes = new_table();
        return active_processes_json(*processes, args.boolean("includeTargets"),
                                     args.boolean("includeAll"));
    });

    table.set("kuv_get_memory_stats", [new_table](const CommandArgs&) -> CommandResult {
        auto processes = new_table();
        return memory_stats_json(*processes, static_cast<std::uint32_t>(getpid()));
    });

    table.set("kuv_get_system_memory", [](const CommandArgs&) -> CommandResult {
        auto memory = read_system_memory();
        if (!memory) return fail(memory.error());
        return system_memory_json(*memory);
    });

    table.set("kuv_get_gui_apps", [new_table](const CommandArgs&) -> CommandResult {
        auto processes = new_table();
        return gui_apps_json(*processes);
    });

    // With `processes`, only the zombies that were shown, each with the start time it had then,
    // are asked; a zombie found since is not, and every shown one left alone says why.
    table.set("kuv_chill_procs", [new_table](const CommandArgs& args) -> CommandResult {
        auto processes = new_table();
        refresh_process_table(*processes);
        std::vector<ZombieFinding> found;
        for (const ProcessRecord& record : take_process_snapshot(*processes)) {
            ProcessVerdict verdict = classify_process(record);
            if (!verdict.is_zombie()) continue;
            found.push_back({make_zombie_item(record, std::move(*verdict.zombie_rationale)),
                             ProcessTarget{record.pid, record.start_ticks}});
        }
        const ShownProcesses shown = args.optional_processes("processes");
        ZombieConsent zombies = choose_zombies(
            std::move(found), shown,
            [&](std::uint32_t pid) -> const ProcessInfo* { return processes->find(pid); });
        std::uint64_t terminated = 0;
        for (const auto& zombie : zombies.to_ask) {
            if (terminate_gracefully(zombie.target)) {
                ++terminated;
            } else if (shown) {
                zombies.left_alone.push_back(
                    {zombie.target.pid, "Gone or out of reach before it was asked"});
            }
        }
        if (!args.boolean("outcomes")) return Json(terminated);
        // The wrapper of the sweep: nothing is moved here, so `not_moved` stays empty.
        Json reply = with_outcomes(args, Json(terminated), {});
        reply["not_asked"] = json_list(zombies.left_alone);
        return reply;
    });

    table.set("kuv_chill_process", [new_table](const CommandArgs& args) -> CommandResult {
        auto processes = new_table();
        refresh_process_table(*processes);
        Primitive action = args.boolean("freezeOnly") ? suspend_process : terminate_gracefully;
        if (auto refused =
                holds_caller(*processes, collect_process_tree(*processes, args.pid("pid")))) {
            return fail(*refused);
        }
        return Json(
            act_on_tree(*processes, args.pid("pid"), action, args.optional_processes("processes")));
    });

    // The tree `kuv_chill_process` would act on, to show before asking; `holds_caller` names why
    // it would refuse.
    table.set("kuv_process_tree", [new_table](const CommandArgs& args) -> CommandResult {
        auto processes = new_table();
        refresh_process_table(*processes);
        const auto tree = collect_process_tree(*processes, args.pid("pid"));
        Json listed = Json::array();
        for (const std::uint32_t id : tree) {
            const ProcessInfo* info = processes->find(id);
            if (info == nullptr) continue;  // gone, or never there: nothing would be asked
            Json item = Json::object();
            item["pid"] = id;
            item["name"] = info->name;
            item["parent_pid"] = info->parent_pid ? Json(*info->parent_pid) : Json(nullptr);
            // With the pid, names the process as shown: a stop passes both back.
            item["start_ticks"] = info->start_ticks;
            listed.push_back(std::move(item));
        }
        Json reply = Json::object();
        reply["tree"] = std::move(listed);
        const auto refused = holds_caller(*processes, tree);
        reply["holds_caller"] = refused ? Json(*refused) : Json(nullptr);
        return reply;
    });

    table.set("kuv_thaw_process", [new_table](const CommandArgs& args) -> CommandResult {
        auto processes = new_table();
        refresh_process_table(*processes);
        return Json(act_on_tree(*processes, args.pid("pid"), resume_process));
    });

    table.set("kuv_trim_memory", [](const CommandArgs&) -> CommandResult {
        trim_own_memory();
        return Json("System memory trim requested.");
    });

    table.set("kuv_activate_app", [](const CommandArgs& args) -> CommandResult {
        activate_app_window(args.pid("pid"));
        return Json(nullptr);
    });
}

}  // namespace kuv
