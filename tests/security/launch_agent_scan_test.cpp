#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/security/launch_agent_scan.h"
#include "core/security/security_item.h"
#include "core/support/environment.h"
#include "core/support/json.h"
#include "tests/security/plist_fixtures.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

ToolRunner no_signatures() {
    return [](const std::string&, const std::vector<std::string>&) -> Result<ChildOutput> {
        return fail("could not start codesign");
    };
}

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(ScanLaunchAgents, ReadsEveryEncodingAndSkipsWhatIsNotAJob) {
    test::TempDir home;
    const fs::path agents = home / "Library/LaunchAgents";
    const fs::path tool = home / ".hidden/agent";
    test::write_executable(tool);

    test::write_file(agents / "xml.plist",
                     test::job_xml({"com.example.xml", tool.string(), {}, true}));
    test::write_file(
        agents / "binary.plist",
        test::job_binary({"com.example.binary", "", {"/bin/bash", "-c", "true"}, false}));
    test::write_file(agents / "text.plist",
                     "{ Label = <*I42>; ProgramArguments = (sh, \"-c\", x); }");
    // Not jobs: wrong extension case, a leading-dot name, malformed files, a non-dictionary
    // root, a folder, a FIFO (reading it would block) and a dangling link.
    test::write_file(agents / "upper.PLIST",
                     test::job_xml({"com.example.upper", "/gone", {}, false}));
    test::write_file(agents / ".plist", test::job_xml({"com.example.dot", "/gone", {}, false}));
    test::write_file(agents / "broken.plist", "<?xml version=\"1.0\"?><plist><dict><key>");
    test::write_file(agents / "array.plist", "( a, b )");
    test::write_file(agents / "empty.plist", "");
    fs::create_directories(agents / "folder.plist");
    ASSERT_EQ(::mkfifo((agents / "fifo.plist").c_str(), 0600), 0);
    fs::create_symlink(home / "nowhere.plist", agents / "dangling.plist");

    LaunchAgentSources sources;
    sources.launchd_folders = {agents, home / "missing-folder", agents / "xml.plist"};
    const auto records = scan_launch_agents(sources, no_signatures());

    std::vector<std::string> expected_order;
    for (const auto& name : listing(agents)) {
        if (name == "xml.plist" || name == "binary.plist" || name == "text.plist")
            expected_order.push_back((agents / name).string());
    }
    std::vector<std::string> paths;
    for (const auto& r : records)
        paths.push_back(r.plist_path);
    EXPECT_EQ(paths, expected_order);

    std::map<std::string, std::string> verdicts;
    for (const auto& r : records) {
        const auto v = assess_launch_agent(r);
        verdicts[r.label] =
            v.action == RecommendedAction::Keep
                ? "Keep"
                : std::string(threat_level_text(v.threat_level)) + ": " + v.rationale;
    }
    EXPECT_EQ(verdicts["com.example.xml"],
              "Malicious: Unsigned background executable in hidden or temporary path: '" +
                  tool.string() + "'.");
    EXPECT_EQ(verdicts["com.example.binary"], "Keep");
    EXPECT_EQ(verdicts["text"],
              "Suspicious: Orphaned launchd entry: target binary 'Some(\"sh\")' does not exist "
              "on disk.");
}

TEST(ScanLaunchAgents, FindsNothingWithoutHomeOrFolders) {
    const auto sources =
        default_launch_agent_sources(MapEnvironment(std::map<std::string, std::string>{}));
    EXPECT_EQ(sources.launchd_folders,
              (std::vector<fs::path>{"/Library/LaunchAgents", "/Library/LaunchDaemons"}));
    if (!fs::exists("/Library")) {
        EXPECT_TRUE(
            scan_launch_agents(MapEnvironment(std::map<std::string, std::string>{})).empty());
    }
    const auto with_home = default_launch_agent_sources(
        MapEnvironment(std::map<std::string, std::string>{{"HOME", "/h"}}));
    EXPECT_EQ(with_home.launchd_folders.front(), fs::path("/h/Library/LaunchAgents"));
}

TEST(QuarantineSecurityCommand, MovesFlaggedJobsAndKeepsSignedOnes) {
    test::TempDir home;
    const fs::path agents = home / "Library/LaunchAgents";
    const fs::path bin = home / "bin";
    // A stand-in for the code-signing tool: only targets named "signed-*" carry a signature.
    test::write_executable(bin / "codesign",
                           "#!/bin/sh\n[ \"$1\" = -dv ] && [ \"$2\" = --verbose=2 ] || exit 2\n"
                           "case \"$3\" in */signed-*) exit 0 ;; esac\nexit 1\n");
    test::write_executable(home / ".tools/signed-agent");
    test::write_executable(home / ".tools/plain-agent");
    test::write_file(
        agents / "signed.plist",
        test::job_xml({"com.example.signed", (home / ".tools/signed-agent").string(), {}, true}));
    test::write_file(
        agents / "plain.plist",
        test::job_binary({"com.example.plain", (home / ".tools/plain-agent").string(), {}, true}));

    const std::map<std::string, std::string> env = {
        {"HOME", home.path().string()}, {"USERPROFILE", ""}, {"PATH", bin.string()}};
    const auto run = test::run_kuv({"call", "kuv_quarantine_security"}, "", env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");
    EXPECT_TRUE(fs::exists(agents / "signed.plist"));
    EXPECT_FALSE(fs::exists(agents / "plain.plist"));

    const auto list = test::run_kuv({"call", "kuv_quarantine_list"}, "", env);
    ASSERT_EQ(list.exit_code, 0) << list.err;
    const Json entries = Json::parse(list.out);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["original_path"], (agents / "plain.plist").string());
    EXPECT_EQ(entries[0]["item_type"], "suspicious_launch_agent");

    // Nothing is flagged any more, so a second run moves nothing.
    const auto again = test::run_kuv({"call", "kuv_quarantine_security"}, "", env);
    EXPECT_EQ(again.out, "0\n");
}

}  // namespace
}  // namespace kuv
