#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

namespace kuv {

/// One "Key=value" line of a unit file, with the section it stands in.
struct UnitAssignment {
    std::string section;  ///< e.g. "Service"
    std::string key;
    std::string value;  ///< trimmed; empty for the assignment that resets a list
};

/// Reads a unit file (or a drop-in) as systemd does: "#" and ";" comments, a trailing
/// backslash continuing a line, assignments outside a section or lines that are not UTF-8
/// ignored. Nothing when the file has no section at all. Pure.
std::optional<std::vector<UnitAssignment>> parse_unit_file(std::string_view text);

/// The keys of "[Service]" that start programs, in the order the service runs them.
inline constexpr std::string_view SERVICE_COMMAND_KEYS[] = {
    "ExecCondition", "ExecStartPre", "ExecStart",   "ExecStartPost",
    "ExecReload",    "ExecStop",     "ExecStopPost"};

/// What the sentinel reads of a service: its unit file and drop-ins applied in order.
struct ServiceUnit {
    bool has_service = false;  ///< some applied file had a "[Service]" section
    /// Per command key (in SERVICE_COMMAND_KEYS order): the command lines in file order.
    std::vector<std::pair<std::string, std::vector<std::string>>> commands;
    /// The raw values of "Environment=", in order.
    std::vector<std::string> environment;
    /// The raw values of "EnvironmentFile=" (a leading "-": the file may be missing), in order.
    std::vector<std::string> environment_files;
    /// A socket unit's "Accept=": it starts an instance of "<name>@.service" per connection.
    bool accept = false;
    /// The unit a timer or path unit starts ("[Timer]"/"[Path]" "Unit="), or a socket unit's
    /// "[Socket]" "Service=".
    std::optional<std::string> triggers;

    /// Applies one file's assignments as systemd does: each command line adds to its list,
    /// an empty assignment clears the list (or the environment), a single value is replaced.
    void apply(const std::vector<UnitAssignment>& assignments);
    /// The command lines of every key, in the order the service runs them.
    std::vector<std::pair<std::string, std::string>> command_lines() const;
};

/// Values for the specifiers a command may use: %h (home), %n, %N, %p, %i, %I (the instance
/// with its escapes undone: "-dev-shm-x" is "/dev/shm/x"), %j, %J, %t and %%.
struct UnitSpecifiers {
    std::string home;
    std::string unit_name;    ///< e.g. "sync@work.service"
    std::string runtime_dir;  ///< %t
};

/// A unit name part with systemd's escapes undone: "-" is "/", "\xNN" the byte NN. Pure.
std::string unescape_unit_name(std::string_view text);

/// Reads an "EnvironmentFile=" file as systemd does: "NAME=value" lines, "#" and ";"
/// comments, values in single or double quotes, a trailing backslash continuing a line. Pure.
std::vector<std::string> parse_environment_file(std::string_view text);

/// Splits an "ExecStart=" command: the prefixes "-", "@", ":", "+", "!" stripped, words
/// separated by white space, single and double quotes, C-style escapes, specifiers expanded.
/// Fails on an unterminated quote or a bad escape, as systemd ignores such a command. Pure.
Result<std::vector<std::string>> split_exec_start(std::string_view command,
                                                  const UnitSpecifiers& specifiers);

/// Splits an "Environment=" value into its "NAME=value" words (quotes, escapes and specifiers
/// as in a command); words that are not assignments are dropped, as systemd does. Pure.
std::vector<std::string> split_environment(std::string_view value,
                                           const UnitSpecifiers& specifiers);

}  // namespace kuv
