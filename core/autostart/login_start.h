#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/environment.h"
#include "core/support/json.h"
#include "core/support/result.h"

namespace kuv {

/// File name of KUV's login entry in the autostart folder: the application id, the name the
/// launcher entry has too.
inline constexpr std::string_view LOGIN_START_FILE = "com.halvard.kuv.desktop";

/// The program a login entry starts.
inline constexpr std::string_view DESKTOP_PROGRAM = "kuv-desktop";

/// The argument a login entry passes it: start as a tray icon only, no window on the screen.
inline constexpr std::string_view LOGIN_START_ARGUMENT = "--hidden";

/// The user's XDG autostart folder (the configuration folder's "autostart"), where the session
/// looks for what to start at login. Nothing when neither XDG_CONFIG_HOME nor HOME is usable.
std::optional<std::filesystem::path> login_start_folder(const Environment& env);

/// What the autostart folder holds for KUV.
struct LoginStartStatus {
    std::filesystem::path entry;                   ///< the entry file, present or not
    bool present = false;                          ///< a readable desktop entry is there
    bool enabled = false;                          ///< present and not switched off (Hidden, …)
    std::optional<std::filesystem::path> program;  ///< the program its Exec= starts
    bool program_exists = false;                   ///< that program is an executable file

    /// The session will start KUV at login.
    bool starts_at_login() const { return enabled && program_exists; }
};

/// {"starts_at_login", "entry", "enabled", "program"}: what `kuv autostart status --json` prints
/// and what the desktop's switch reads. "program" is null when the entry names none.
Json login_start_json(const LoginStartStatus& status);

/// The entry's text for `program` (an absolute path): a standard XDG autostart entry whose
/// Exec= names exactly that file, quoted and escaped as the desktop-entry rules ask, followed by
/// `LOGIN_START_ARGUMENT`. Fails for
/// a relative path, and for a path a desktop entry cannot carry unambiguously (a line break,
/// a "%", text that is not UTF-8). Pure.
Result<std::string> login_start_entry_text(const std::filesystem::path& program);

/// Reads the entry in `folder`. Never fails: an unreadable entry counts as absent.
LoginStartStatus login_start_status(const std::filesystem::path& folder);

/// Writes the entry starting `program` (creating the folder), replacing any earlier one in one
/// rename, so a session never reads half an entry.
Result<LoginStartStatus> enable_login_start(const std::filesystem::path& folder,
                                            const std::filesystem::path& program);

/// Removes the entry; removing an absent one succeeds.
Result<LoginStartStatus> disable_login_start(const std::filesystem::path& folder);

/// The kuv-desktop that belongs to the program `own` (the file beside it), when it is an
/// executable file.
std::optional<std::filesystem::path> desktop_program_beside(const std::filesystem::path& own);

}  // namespace kuv
