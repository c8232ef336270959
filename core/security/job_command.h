#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/security/launch_agent.h"

namespace kuv {

/// The script and program interpreters the sentinel knows, by family.
enum class Interpreter { None, Shell, Python, Perl, Ruby, Node, Php, Lua, Tcl, Awk };

/// The family of a program path by its file name, version suffixes ignored ("python3.12",
/// "perl5.36.0"); None for anything else. Pure.
Interpreter interpreter_of(std::string_view program);

/// The commands a command line starts once its wrappers are taken off: env's options and
/// NAME=value assignments (moved into the environment), the programs that only change how a
/// command runs ("exec", "nohup", "setsid", "nice", "ionice", "chrt", "stdbuf", "timeout",
/// "flock", "systemd-cat", "systemd-run", "setpriv", "busybox") with their options, and a
/// shell's "-c" text when it is nothing but simple commands joined by ";", "&&", "||", "&" or
/// new lines, "$HOME" and a leading "~/" written out as `home`. Anything more (pipes, expansions,
/// redirections) stays as the shell command, with `inline_code` set. For an interpreter,
/// `inline_code` and `script` (the script operand as written) are filled in. Only `arguments`,
/// `environment`, `inline_code` and `script` are set. Pure.
std::vector<JobCommand> unwrap_command(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment,
                                       const std::string& home = {});

/// The commands of a shell text made of simple commands only; nothing when it is more. Pure.
std::optional<std::vector<std::vector<std::string>>> simple_shell_commands(std::string_view text);

}  // namespace kuv
