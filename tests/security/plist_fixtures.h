#pragma once

#include <string>
#include <vector>

namespace kuv::test {

/// The fields a launchd job file commonly sets; unset ones are left out of the file.
struct JobFields {
    std::string label;
    std::string program;
    std::vector<std::string> arguments;
    bool run_at_load = false;
};

/// The job as an XML property list.
std::string job_xml(const JobFields& job);

/// The job as a binary property list, written by libplist.
std::string job_binary(const JobFields& job);

}  // namespace kuv::test
