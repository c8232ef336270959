#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/commands/command_router.h"
#include "core/support/json.h"

namespace kuv::cli {

/// A request line is a command name and a small argument object; a longer line is refused
/// instead of growing memory without bound.
inline constexpr std::size_t MAX_REQUEST_LINE = 1u << 20;

/// One line of `kuv serve` input, decoded. When `error` is set the line is no request: it is
/// answered with that error and `id` (null unless the line is an object with an "id").
struct ServeRequest {
    Json id;
    std::string cmd;
    Json args = Json::object();
    /// "progress": true: the request also gets progress lines before its reply.
    bool progress = false;
    /// {"id": …, "cancel": <id>}: a cancel request for the running request with that id.
    std::optional<Json> cancel;
    std::optional<std::string> error;
};

/// Decodes one line (without its line break). Never throws for any input: bad JSON, numbers
/// out of range and nesting deeper than MAX_JSON_DEPTH are errors like a missing "cmd".
ServeRequest decode_serve_line(std::string_view line);

/// The reply line, without its line break: {"id", "ok", "value"} or {"id", "ok", "error"}.
std::string serve_reply(const Json& id, const CommandResult& result);

/// Whether a line holds only white space (such lines are skipped, not answered).
bool is_blank_line(std::string_view line);

}  // namespace kuv::cli
