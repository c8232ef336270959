#include "desktop/state_events.h"

namespace kuv {

std::vector<std::string_view> topics_changed_by(std::string_view command) {
    struct Entry {
        std::string_view command;
        std::vector<std::string_view> topics;
    };
    static const std::vector<Entry> table = {
        {"kuv_sweep", {TOPIC_VAULT, TOPIC_PROCESSES, TOPIC_AGENTS, TOPIC_SLUDGE}},
        {"kuv_sweep_sludge", {TOPIC_VAULT, TOPIC_SLUDGE}},
        {"kuv_quarantine_security", {TOPIC_VAULT, TOPIC_AGENTS}},
        // Caches belong to processes: the inspector and the process list show them.
        {"kuv_quarantine_caches", {TOPIC_VAULT, TOPIC_SLUDGE, TOPIC_PROCESSES}},
        // A restored item is back where it was: a folder, a cache or a launch agent.
        {"kuv_quarantine_restore", {TOPIC_VAULT, TOPIC_SLUDGE, TOPIC_AGENTS}},
        {"kuv_quarantine_purge", {TOPIC_VAULT}},
        {"kuv_chill_procs", {TOPIC_PROCESSES}},
        {"kuv_chill_process", {TOPIC_PROCESSES}},
        {"kuv_thaw_process", {TOPIC_PROCESSES}},
    };
    for (const auto& entry : table) {
        if (entry.command == command) return entry.topics;
    }
    return {};
}

}  // namespace kuv
