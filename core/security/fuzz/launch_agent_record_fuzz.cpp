// libFuzzer target: any property-list bytes (binary, XML or text) through the reader, the record
// builder and the rating. The signature probe is left out: it starts a program per input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/security/launch_agent.h"
#include "core/security/plist_reader.h"
#include "core/security/security_item.h"
#include "core/security/threat_assessment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the probe's outcome, so every rule is reachable.
    const std::uint8_t flags = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto root = kuv::parse_plist(bytes);
    if (!root || !root->is_dictionary()) return 0;
    auto record = kuv::launch_agent_record("/fuzz/Library/LaunchAgents/\xff.plist", *root);
    record.target_exists = record.target.has_value() && (flags & 1) != 0;
    record.is_unsigned = (flags & 2) != 0;
    const auto items = kuv::security_items({record});
    for (const auto& item : items)
        (void)kuv::to_json(item).dump();
    return 0;
}
