#pragma once

#include <map>
#include <string>
#include <vector>

namespace kuv::test {

struct CliRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

/// Runs the real `kuv` binary with `args`, feeding `input` to stdin. `env` entries are set (an
/// empty value unsets the variable) on top of the test's own environment.
CliRun run_kuv(const std::vector<std::string>& args, const std::string& input = "",
               const std::map<std::string, std::string>& env = {});

/// Runs `program` the way run_kuv runs `kuv` (e.g. a copy of it installed elsewhere).
CliRun run_program(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input = "",
                   const std::map<std::string, std::string>& env = {});

/// Path of the `kuv` binary under test.
std::string kuv_path();

}  // namespace kuv::test
