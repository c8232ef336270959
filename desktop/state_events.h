#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kuv {

/// What the pages show that a command can change. A page that shows one of them refreshes it,
/// or drops the rows that are gone, when it hears that it changed.
inline constexpr std::string_view TOPIC_VAULT = "vault";
inline constexpr std::string_view TOPIC_PROCESSES = "processes";
inline constexpr std::string_view TOPIC_AGENTS = "agents";
inline constexpr std::string_view TOPIC_SLUDGE = "sludge";

/// The topics a finished command may have changed; empty for commands that only read.
std::vector<std::string_view> topics_changed_by(std::string_view command);

}  // namespace kuv
