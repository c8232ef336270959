/*
 * Runs the kuv program as a child process and checks what a user sees: the exit code, the tables
 * and the first line of text. One test lists the live processes of the machine, so it compares
 * runs with each other and with its own pid rather than with fixed output. The other builds a
 * throwaway home holding a small quarantine vault, then sends a table of command lines through it
 * and compares exact text. Both reduce a run's output to one line with the same helper, which
 * takes stdout first and stderr only when stdout is empty.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/support/json.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::run_kuv;

std::string first_line(const test::CliRun& run) {
    // Text on stderr is looked at only when stdout is wholly empty, so an expected error message
    // also fails to match if anything was printed to stdout before it.
    const std::string& text = run.out.empty() ? run.err : run.out;
    // Without a newline, find gives npos and substr returns the whole text; empty output gives an
    // empty string.
    return text.substr(0, text.find('\n'));
}

// The pids of a `kuv ps` table, in the order shown.
std::vector<unsigned long> pids_in(const std::string& table) {
    std::vector<unsigned long> pids;
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        unsigned long pid = 0;
        // A line that doesn't begin with a number, such as a blank one, is skipped rather than
        // treated as a failure.
        if (words >> pid) pids.push_back(pid);
    }
    return pids;
}

TEST(CliPs, AllSortAndANameFilter) {
    const std::string self = std::to_string(::getpid());
    // Every process, this test's own among them however idle it is.
    const auto all = run_kuv({"ps", "--all", "--sort", "pid"});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    const auto pids = pids_in(all.out);
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end())) << all.out;
    EXPECT_NE(std::find(pids.begin(), pids.end(), std::stoul(self)), pids.end()) << all.out;

    const auto every = run_kuv({"ps", "--all", "--json"});
    ASSERT_EQ(every.exit_code, 0) << every.err;
    const auto some = run_kuv({"ps", "--json"});
    // The two lists come from separate runs, so only their sizes are compared; equal sizes pass,
    // as the plain view may have nothing to leave out.
    EXPECT_GE(Json::parse(every.out).size(), Json::parse(some.out).size());

    // The name filter holds in any case; the test binary's own name is cli_tests.
    const auto mine = run_kuv({"ps", "--all", "CLI_TESTS"});
    ASSERT_EQ(mine.exit_code, 0) << mine.err;
    EXPECT_NE(mine.out.find(self), std::string::npos) << mine.out;
    // The kuv process doing the listing is itself running, so its absence shows that the filter
    // drops names that don't match.
    EXPECT_EQ(mine.out.find(" kuv "), std::string::npos) << mine.out;

    const auto none = run_kuv({"ps", "no-such-process-name"});
    // A filter that matches nothing is still a success, with a sentence in place of the table.
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(first_line(none),
              "No active process has 'no-such-process-name' in its name. 'kuv ps --all' looks at "
              "every process.");
    EXPECT_EQ(run_kuv({"ps", "--sort", "size"}).exit_code, 2);
}

// What a new user meets: each case with its exit code and the first line it prints (stdout,
// else stderr).
TEST(CliFirstLines, TheCasesANewUserMeets) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    const fs::path vault = home / ".kuv" / "quarantine";
    fs::create_directories(vault / "20250101_090000_target");
    fs::create_directories(vault / "20250203_101500_node_modules");
    fs::create_directories(home / "dev");
    std::ofstream(home / "dev" / "notes.txt") << "note\n";
    // Both ids begin with "2025", so that prefix is ambiguous, while "20250101" picks out the
    // first entry alone. The cases below rely on this. The temporary stream is closed at the end
    // of the statement, so the manifest is complete on disk before kuv reads it.
    std::ofstream(vault / "manifest.json") << R"({"entries": [
  {"id": "20250101_090000_target", "original_path": ")" +
                                                  (home / "gone" / "target").string() +
                                                  R"(", "quarantine_path": ")" +
                                                  (vault / "20250101_090000_target").string() +
                                                  R"(", "timestamp": "2025-01-01T09:00:00+00:00",
   "size_bytes": 3145728, "item_type": "cargo_target"},
  {"id": "20250203_101500_node_modules", "original_path": "/srv/old/node_modules",
   "quarantine_path": ")" + (vault / "20250203_101500_node_modules").string() +
                                                  R"(", "timestamp": "2025-02-03T10:15:00+00:00",
   "size_bytes": 1610612736, "item_type": "npm_node_modules"}
]})";
    const std::string notes = (home / "dev" / "notes.txt").string();
    // Never created, unlike notes.txt, which exists but is a plain file: the two paths lead to
    // different messages.
    const std::string missing = (home / "dev" / "missing").string();
    const std::map<std::string, std::string> env{
        {"HOME", home.string()}, {"COLUMNS", "80"}, {"NO_COLOR", "1"}};

    // Exit code 2 marks a command line that is wrong in itself, and 1 a well-formed one that fails
    // on the vault or the file system. The cases share one home and run in order, so a new case
    // must not change the vault for those after it.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string first_line;
    } cases[] = {
        {{}, 2, "kuv: the Z.I.Z. Desktop Janitor & Sentinel on the command line"},
        {{"help", "vault"}, 0, "List the quarantine vault, newest first (subcommands below)"},
        {{"--json", "vault"}, 2, "kuv: '--json' goes after the subcommand: kuv vault --json"},
        {{"vault"},
         0,
         "ID                               SIZE  MOVED       TYPE      ORIGINAL PATH"},
        {{"vault", "restore", "2025"},
         1,
         "kuv vault restore: '2025' is ambiguous: 2 vault ids begin with it "
         "(20250101_090000_target, 20250203_101500_node_modules)"},
        {{"vault", "restore", "nope"}, 1, "kuv vault restore: no vault item has the id 'nope'"},
        {{"vault", "restore", "20250101", "--to", ""}, 2, "kuv vault restore: --to needs a folder"},
        {{"vault", "restore", "20250101", "--to", notes},
         1,
         "kuv vault restore: --to " + notes + " is not a folder"},
        {{"vault", "purge", "20250101", "bogus", "--yes"},
         1,
         "kuv vault purge: no vault item has the id 'bogus'"},
        {{"sludge", notes}, 1, "kuv sludge: " + notes + " is not a folder"},
        {{"sludge", missing}, 1, "kuv sludge: " + missing + " does not exist"},
        {{"ps", "--sort", "size"}, 2, "kuv ps: --sort: size not in {cpu,mem,pid,name}"},
    };
    for (const auto& c : cases) {
        std::string name = "kuv";
        for (const auto& word : c.args)
            name += " " + word;
        const auto run = run_kuv(c.args, "", env);
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the rebuilt
        // command line in the message tells which one failed.
        EXPECT_EQ(run.exit_code, c.exit_code) << name << "\n" << run.out << run.err;
        EXPECT_EQ(first_line(run), c.first_line) << name;
    }
    // The purge that named an unknown id deleted nothing.
    EXPECT_TRUE(fs::exists(vault / "20250101_090000_target"));
}

}  // namespace
}  // namespace kuv
