#pragma once

#include <vector>

#include "core/commands/command_args.h"
#include "core/quarantine/quarantine.h"
#include "core/support/json.h"

namespace kuv {

/// A batch's reply as its command defines it; with the argument "outcomes" set, wrapped as
/// {"reply": that reply, "not_moved": [{"path", "error"}, ...]} so that a person can be told
/// which items stayed where they were and why, while the plain reply stays what callers expect.
inline Json with_outcomes(const CommandArgs& args, Json reply,
                          const std::vector<NotMoved>& not_moved) {
    if (!args.boolean("outcomes")) return reply;
    Json items = Json::array();
    for (const auto& item : not_moved) {
        Json one = Json::object();
        one["path"] = item.path;
        one["error"] = item.error;
        items.push_back(std::move(one));
    }
    Json wrapped = Json::object();
    wrapped["reply"] = std::move(reply);
    wrapped["not_moved"] = std::move(items);
    return wrapped;
}

}  // namespace kuv
