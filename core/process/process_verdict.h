#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/process/process_snapshot.h"
#include "core/support/json.h"

namespace kuv {

/// Not a zombie (no rationale), or a zombie with its rationale text.
struct ProcessVerdict {
    std::optional<std::string> zombie_rationale;
    bool is_zombie() const { return zombie_rationale.has_value(); }
};

/// Decides whether a record is a runaway orphaned worker. Pure.
ProcessVerdict classify_process(const ProcessRecord& record);

/// "zombie", "dev_tool", "memory_heavy" or "system"; `memory_mb` is the one-decimal rounded
/// figure.
std::string_view process_category(bool is_zombie, std::string_view name, double memory_mb);

/// True when the lower-cased name contains a word of `DEV_CATEGORY_WORDS`.
bool is_dev_name(std::string_view name);

/// The JSON record of a process finding.
struct ZombieItem {
    std::uint32_t pid = 0;
    std::string name;
    float cpu_percent = 0.0f;
    double memory_mb = 0.0;
    std::string rationale;
};

/// Keys in order: pid, name, cpu_percent (32-bit form), memory_mb, rationale.
Json to_json(const ZombieItem& item);

/// A finding with the CPU figure as sampled and `memory_mb` unrounded.
ZombieItem make_zombie_item(const ProcessRecord& record, std::string rationale);

}  // namespace kuv
