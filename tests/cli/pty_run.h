#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kuv::test {

struct PtyRun {
    int exit_code = -1;
    /// Everything the program wrote to the terminal (stdout and stderr both, as a person sees).
    std::string screen;
};

/// Runs the real `kuv` binary with stdin, stdout and stderr on a fresh pseudo-terminal of
/// `columns` columns, typing `typed` once the program writes `wait_for` (or at once when it is
/// empty) and `also_when`, if given, holds too. `env` works as for run_kuv; `cwd`, when given,
/// is the program's working folder.
PtyRun run_kuv_on_terminal(const std::vector<std::string>& args, const std::string& typed = "",
                           const std::string& wait_for = "",
                           const std::map<std::string, std::string>& env = {},
                           unsigned short columns = 100, const std::string& cwd = "",
                           const std::function<bool()>& also_when = nullptr);

}  // namespace kuv::test
