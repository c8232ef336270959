// One input is one `kuv serve` request line: decoded, its arguments decoded against the spec of
// the command it names, and the reply line built and printed, as serve does before and after
// an operation runs. Any crash, sanitizer report or exception escaping is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/serve_line.h"
#include "core/commands/command_args.h"
#include "core/support/utf8.h"

using namespace kuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (cli::is_blank_line(line)) return 0;
    cli::ServeRequest request = cli::decode_serve_line(line);
    CommandResult result = Json(nullptr);
    if (request.error) {
        result = fail(*request.error);
    } else if (const CommandSpec* spec = find_command_spec(request.cmd)) {
        // The decoded arguments are what an operation would receive: echo them in the reply.
        if (auto decoded = decode_args(*spec, request.args); !decoded) {
            result = fail(decoded.error());
        } else {
            result = request.args;
        }
    } else {
        result = fail("command " + escape_controls(request.cmd) + " not found");
    }
    const std::string reply = cli::serve_reply(request.id, result);
    // A reply is one line whatever the request held.
    if (reply.find('\n') != std::string::npos) __builtin_trap();
    return 0;
}
