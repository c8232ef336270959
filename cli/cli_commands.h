#pragma once

#include <string>

#include "core/commands/command_router.h"

namespace kuv::cli {

/// `kuv call <command> [<json-object>]`: the reply as compact JSON on stdout and exit 0, or the
/// error alone on stderr and exit 1.
int run_call(CommandRouter& router, const std::string& command, const std::string& json_text);

/// `kuv serve --stdio`: JSON lines in, JSON lines out, each request dispatched at once and each
/// reply written as soon as it is ready. Returns when stdin closes and every reply is written.
int run_serve(CommandRouter& router);

}  // namespace kuv::cli
