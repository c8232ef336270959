#pragma once

#include <QString>
#include <functional>

#include "core/commands/command_table.h"

namespace kuv {

/// Calls a page makes of the shell itself rather than of the command surface. They travel the
/// same bridge as the commands:
/// - `shell_check_folder` {path}: {"path": the folder the commands should get, "error": text or
///   null}, see `check_folder`;
/// - `shell_pick_folder` {start}: the folder chosen in the desktop's folder dialog, or null when
///   the person cancels (answered in the pages process, see `pick_folder`);
/// - `shell_login_start` {} and `shell_set_login_start` {enabled}: KUV's XDG login entry for this
///   binary, read or written/removed, as `login_start_json`;
/// - `shell_watch_settings` {} and `shell_set_watch_settings` {any of the keys}: what the tray
///   watches and when it speaks, as `WatchSettings::to_json`.
bool is_shell_call(const QString& name);

/// Runs one of them; `reply` is called once, on the GUI thread.
void run_shell_call(const QString& name, const Json& args,
                    std::function<void(CommandResult)> reply);

}  // namespace kuv
