/*
 * Starts the program in serve mode, feeds it three JSON requests on standard input and checks its
 * replies. The replies are matched by id, so the test does not depend on the order in which they
 * arrive.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/support/json.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

// A line that is not JSON throws and fails the test. A repeated id replaces the earlier reply.
std::map<std::string, Json> replies_by_id(const std::string& out) {
    std::map<std::string, Json> replies;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        Json reply = Json::parse(line);
        replies[reply["id"].get<std::string>()] = reply;
    }
    return replies;
}

TEST(ScanCommand, TwoScansTogetherGiveOneReportAndOneBusyReply) {
    test::TempDir home;
    // This tail closes both the args object and the request, so each request below is a prefix
    // plus this text.
    const std::string args = R"(, "args": {"targetDir": ")" + home.path().string() + R"("}})";
    const std::string input = R"({"id": "a", "cmd": "kuv_scan")" + args + "\n" +
                              R"({"id": "b", "cmd": "kuv_scan")" + args + "\n" +
                              R"({"id": "c", "cmd": "kuv_sweep")" + args + "\n";
    auto run = test::run_kuv({"serve", "--stdio"}, input, {{"HOME", home.path().string()}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto replies = replies_by_id(run.out);
    ASSERT_EQ(replies.size(), 3u) << run.out;
    // Either scan may win, so the test asks only that exactly one does.
    const bool a_ok = replies["a"]["ok"].get<bool>();
    const bool b_ok = replies["b"]["ok"].get<bool>();
    EXPECT_NE(a_ok, b_ok) << run.out;
    const Json& busy = a_ok ? replies["b"] : replies["a"];
    const Json& report = a_ok ? replies["a"] : replies["b"];
    EXPECT_EQ(busy["error"], "A scan operation is already in progress.");
    // Zero because the temp home holds no artefacts.
    EXPECT_EQ(report["value"]["reclaimable_bytes"], 0);
    // The sweep has its own flag and runs alongside the scan.
    EXPECT_TRUE(replies["c"]["ok"].get<bool>()) << replies["c"].dump();
}

}  // namespace
}  // namespace kuv
