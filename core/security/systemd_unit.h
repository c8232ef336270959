#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

namespace kuv {

/// What the sentinel reads of a systemd user unit.
struct ServiceUnit {
    /// The first command of "ExecStart=" in "[Service]", after the last empty assignment (which
    /// resets the list, as systemd does); absent when there is none.
    std::optional<std::string> exec_start;
};

/// Reads a unit file as systemd does: "#" and ";" comments, a trailing backslash continuing a
/// line, assignments outside a section or lines that are not UTF-8 ignored. Nothing when the
/// file has no "[Service]" section. Pure.
std::optional<ServiceUnit> parse_service_unit(std::string_view text);

/// Values for the specifiers a command may use: %h (home), %n, %N, %p, %i and %%.
struct UnitSpecifiers {
    std::string home;
    std::string unit_name;  ///< e.g. "sync@work.service"
};

/// Splits an "ExecStart=" command: the prefixes "-", "@", ":", "+", "!" stripped, words
/// separated by white space, single and double quotes, C-style escapes, specifiers expanded.
/// Fails on an unterminated quote or a bad escape, as systemd ignores such a command. Pure.
Result<std::vector<std::string>> split_exec_start(std::string_view command,
                                                  const UnitSpecifiers& specifiers);

}  // namespace kuv
