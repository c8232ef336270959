// libFuzzer target: autostart entries and systemd units, from the file reader to the argument
// splitting, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/security/desktop_entry.h"
#include "core/security/systemd_unit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto entry = kuv::parse_desktop_entry(bytes); entry && entry->exec) {
        (void)kuv::split_desktop_exec(*entry->exec);
    }
    if (const auto unit = kuv::parse_service_unit(bytes); unit && unit->exec_start) {
        (void)kuv::split_exec_start(*unit->exec_start, {"/home/fuzz", "fuzz@x.service"});
    }
    (void)kuv::split_desktop_exec(bytes);
    (void)kuv::split_exec_start(bytes, {"/home/fuzz", "fuzz.service"});
    return 0;
}
