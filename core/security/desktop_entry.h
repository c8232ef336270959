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

/// Reads a desktop entry file as systemd's autostart generator does (it is what starts the
/// entries of a systemd session): nothing when there is no `group` ("[Desktop Entry]", or
/// "[D-BUS Service]" for a session bus service file) or when a group header is malformed; a
/// line without "=" or a key before the first group is ignored on its own, the rest of the
/// file still counts. A repeated key keeps its last value. Pure.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text,
                                                std::string_view group = "Desktop Entry");

/// What the launcher puts in for the field codes that name the entry itself.
struct ExecFields {
    std::string file;  ///< %k: the entry file's path
    std::string name;  ///< %c: its "Name="
};

/// Splits an "Exec=" value into arguments: space-separated, double-quoted arguments with
/// backslash escapes inside, "%%" turned into "%". With `fields`, %k and %c become the entry's
/// file and name as GLib's launcher writes them in (so "sh %k" runs the entry file as a
/// script); the other field codes (%f %F %u %U %i and the deprecated ones) are removed, as
/// they are at login. Fails on an unterminated quote. Pure.
Result<std::vector<std::string>> split_desktop_exec(std::string_view exec,
                                                    const ExecFields* fields = nullptr);

}  // namespace kuv
