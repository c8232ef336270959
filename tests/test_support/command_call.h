#pragma once

#include <string_view>

#include "core/commands/command_args.h"
#include "core/commands/command_spec.h"
#include "core/commands/command_table.h"
#include "core/support/activity.h"
#include "core/support/json.h"
#include "core/support/result.h"

namespace kuv::test {

/// Runs one command of `table` as the router does once a call arrives: its arguments decoded by
/// the command's own description, then its body. The reply as JSON, or the first error.
inline Result<Json> call_command(const CommandTable& table, std::string_view name,
                                 const Json& args) {
    auto decoded = decode_args(*find_command_spec(name), args);
    if (!decoded) return fail(decoded.error());
    Activity activity;
    auto result = (*table.find(name))(*decoded, activity);
    if (!result) return fail(result.error());
    return result->json();
}

}  // namespace kuv::test
