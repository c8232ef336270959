#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

namespace kuv {

/// The keys of an XDG autostart entry's "[Desktop Entry]" group that the sentinel reads.
/// Values are unescaped (\s \n \t \r \\); a value that is not UTF-8 counts as absent.
struct DesktopEntry {
    std::optional<std::string> name;      ///< "Name=", never a localised "Name[xx]="
    std::optional<std::string> exec;      ///< "Exec="
    std::optional<std::string> try_exec;  ///< "TryExec="
    bool hidden = false;                  ///< "Hidden=true"
    bool autostart_disabled = false;      ///< "X-GNOME-Autostart-enabled=false"
};

/// Reads a desktop entry file as the session's key-file reader does: nothing when there is no
/// "[Desktop Entry]" group, when a key precedes the first group, or when a line is neither a
/// comment, a group header nor a key. A repeated key keeps its last value. Pure.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

/// Splits an "Exec=" value into arguments: space-separated, double-quoted arguments with
/// backslash escapes inside, field codes (%f %F %u %U %i %c %k and the deprecated ones)
/// removed and "%%" turned into "%". Fails on an unterminated quote. Pure.
Result<std::vector<std::string>> split_desktop_exec(std::string_view exec);

}  // namespace kuv
