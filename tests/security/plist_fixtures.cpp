/*
 * Builds one libplist tree from a job's fields, then writes it as XML or binary and returns the
 * bytes as a string. Both writers use the same tree builder, so the two encodings describe the
 * same job.
 */
#include "tests/security/plist_fixtures.h"

#include <plist/plist.h>

#include <cstdlib>

namespace kuv::test {
namespace {

plist_t job_tree(const JobFields& job) {
    plist_t dict = plist_new_dict();
    if (!job.label.empty()) plist_dict_set_item(dict, "Label", plist_new_string(job.label.c_str()));
    if (!job.program.empty()) {
        plist_dict_set_item(dict, "Program", plist_new_string(job.program.c_str()));
    }
    if (!job.arguments.empty()) {
        plist_t args = plist_new_array();
        for (const auto& a : job.arguments)
            plist_array_append_item(args, plist_new_string(a.c_str()));
        // The dictionary now owns the array, as the array owns its strings, so freeing the root
        // later releases them all.
        plist_dict_set_item(dict, "ProgramArguments", args);
    }
    plist_dict_set_item(dict, "RunAtLoad", plist_new_bool(job.run_at_load ? 1 : 0));
    return dict;
}

}  // namespace

std::string job_xml(const JobFields& job) {
    plist_t tree = job_tree(job);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(tree, &xml, &length);
    std::string out(xml, length);
    std::free(xml);
    plist_free(tree);
    return out;
}

std::string job_binary(const JobFields& job) {
    plist_t tree = job_tree(job);
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(tree, &bin, &length);
    // The explicit length is needed because binary output contains NUL bytes.
    std::string out(bin, length);
    std::free(bin);
    plist_free(tree);
    return out;
}

}  // namespace kuv::test
