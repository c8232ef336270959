#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/process/process_table.h"

namespace kuv::test {

/// A table row with the figures the verdict and listing rules look at.
inline ProcessInfo row(std::uint32_t pid, std::string name, std::optional<std::uint32_t> parent,
                       std::uint64_t memory_bytes = 0, std::uint64_t run_time_secs = 0,
                       float cpu_percent = 0.0f) {
    ProcessInfo info;
    info.pid = pid;
    info.name = std::move(name);
    info.parent_pid = parent;
    info.memory_bytes = memory_bytes;
    info.run_time_secs = run_time_secs;
    info.cpu_percent = cpu_percent;
    return info;
}

constexpr std::uint64_t MiB = 1024ULL * 1024ULL;
constexpr std::uint64_t GiB = 1024ULL * MiB;

}  // namespace kuv::test
