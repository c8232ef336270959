#include "core/process/system_memory.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kuv {
namespace {

// One "Key:   123 kB" line; the figure in bytes, or nothing when malformed or overflowing.
std::optional<std::uint64_t> kib_figure(std::string_view value) {
    const std::size_t start = value.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    value.remove_prefix(start);
    std::uint64_t kib = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), kib);
    if (ec != std::errc() || ptr == value.data()) return std::nullopt;
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return kib * 1024;
}

}  // namespace

std::optional<SystemMemory> parse_meminfo(std::string_view text) {
    std::optional<std::uint64_t> total, available, free, buffers, cached, reclaimable, swap_total,
        swap_free;
    const std::pair<std::string_view, std::optional<std::uint64_t>*> wanted[] = {
        {"MemTotal", &total},       {"MemAvailable", &available}, {"MemFree", &free},
        {"Buffers", &buffers},      {"Cached", &cached},          {"SReclaimable", &reclaimable},
        {"SwapTotal", &swap_total}, {"SwapFree", &swap_free},
    };
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        for (const auto& [key, slot] : wanted) {
            if (line.substr(0, colon) == key && !slot->has_value()) {
                *slot = kib_figure(line.substr(colon + 1));
            }
        }
    }
    if (!total) return std::nullopt;

    SystemMemory memory;
    memory.total_bytes = *total;
    std::uint64_t estimate = available.value_or(free.value_or(0) + buffers.value_or(0) +
                                                cached.value_or(0) + reclaimable.value_or(0));
    memory.available_bytes = std::min(estimate, memory.total_bytes);
    memory.used_bytes = memory.total_bytes - memory.available_bytes;
    memory.swap_total_bytes = swap_total.value_or(0);
    const std::uint64_t swap_left = std::min(swap_free.value_or(0), memory.swap_total_bytes);
    memory.swap_used_bytes = memory.swap_total_bytes - swap_left;
    return memory;
}

Json system_memory_json(const SystemMemory& memory) {
    Json out = Json::object();
    out["total_bytes"] = memory.total_bytes;
    out["available_bytes"] = memory.available_bytes;
    out["used_bytes"] = memory.used_bytes;
    out["swap_total_bytes"] = memory.swap_total_bytes;
    out["swap_used_bytes"] = memory.swap_used_bytes;
    return out;
}

}  // namespace kuv
