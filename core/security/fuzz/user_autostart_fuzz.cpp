// libFuzzer target: autostart entries and systemd units on arbitrary bytes, from the file
// readers through the argument splitting and wrapper unwrapping to the rating. Existence and
// ownership come from the input's first byte instead of the file system.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/security/desktop_entry.h"
#include "core/security/job_command.h"
#include "core/security/systemd_unit.h"
#include "core/security/threat_assessment.h"

namespace {

// Spreads one input byte over the facts a real scan would look up: bit 1 is run_at_load, 2
// program_exists, 4 program_owned, 8 script_exists, 16 script_owned and 32 too_large. A first byte
// of 35 (32 + 2 + 1) gives an oversized job that runs at load and whose program exists but is
// unowned. The commands of one record share the same answers.
void rate(std::uint8_t flags, kuv::JobSource source, const std::vector<std::string>& words,
          const std::vector<std::string>& environment) {
    kuv::LaunchAgentRecord record;
    record.source = source;
    record.home = "/home/fuzz";
    record.plist_path = "/home/fuzz/.config/x";
    record.run_at_load = (flags & 1) != 0;
    record.too_large = (flags & 32) != 0;
    record.commands = kuv::unwrap_command(words, environment);
    // unwrap_command adds no command with an empty argument list, so front() has a word to return
    // here.
    for (auto& command : record.commands) {
        command.program = command.arguments.front();
        command.program_exists = (flags & 2) != 0;
        command.program_owned = (flags & 4) != 0;
        command.script_exists = (flags & 8) != 0;
        command.script_owned = (flags & 16) != 0;
    }
    (void)kuv::assess_launch_agent(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The flags byte must exist before data[0] is read, and size - 1 below would wrap around for
    // an empty input.
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    // The same bytes go to both file readers, so one input may be rated as an autostart entry, as
    // a unit, as both or not at all.
    if (const auto entry = kuv::parse_desktop_entry(bytes); entry && entry->exec) {
        if (auto words = kuv::split_desktop_exec(*entry->exec); words && !words->empty())
            rate(flags, kuv::JobSource::AutostartEntry, *words, {});
    }
    if (const auto assignments = kuv::parse_unit_file(bytes)) {
        kuv::ServiceUnit unit;
        unit.apply(*assignments);
        unit.apply(*assignments);  // the same file again as a drop-in
        // The unit name has systemd's template form, with prefix "fuzz" and instance "x".
        const kuv::UnitSpecifiers spec{"/home/fuzz", "fuzz@x.service", "/run/user/1"};
        std::vector<std::string> environment;
        for (const auto& value : unit.environment) {
            for (auto& a : kuv::split_environment(value, spec))
                environment.push_back(std::move(a));
        }
        for (const auto& [key, line] : unit.command_lines()) {
            if (auto words = kuv::split_exec_start(line, spec); words && !words->empty())
                rate(flags, kuv::JobSource::UserUnit, *words, environment);
        }
    }
    (void)kuv::split_desktop_exec(bytes);
    (void)kuv::split_exec_start(bytes, {"/home/fuzz", "fuzz.service", ""});
    (void)kuv::simple_shell_commands(bytes);
    return 0;
}
