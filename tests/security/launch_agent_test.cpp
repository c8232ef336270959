#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/security/launch_agent.h"
#include "core/security/plist_reader.h"
#include "core/security/security_item.h"
#include "core/security/threat_assessment.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

LaunchAgentRecord record_from_text(const std::string& text, const std::string& name = "job.plist") {
    const auto root = parse_plist(text);
    EXPECT_TRUE(root) << root.error();
    return launch_agent_record(fs::path("/agents") / name, *root);
}

TEST(LaunchAgentRecord, LabelFallsBackToTheStemThenUnknown) {
    EXPECT_EQ(record_from_text("{ Label = com.example.real; }").label, "com.example.real");
    EXPECT_EQ(record_from_text("{ Label = <*I42>; }", "com.example.job.plist").label,
              "com.example.job");
    EXPECT_EQ(record_from_text("{ Label = (a); }", "\xff\xfe.plist").label, "unknown");
    EXPECT_EQ(record_from_text("{ }", "\xff\xfe.plist").plist_path,
              "/agents/\xEF\xBF\xBD\xEF\xBF\xBD.plist");
}

TEST(LaunchAgentRecord, KeepsOnlyStringArgumentsAndPrefersProgram) {
    auto r = record_from_text(
        "{ ProgramArguments = (first, <*I1>, (nested), second); RunAtLoad = YES; }");
    EXPECT_EQ(r.program_arguments, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(r.target, "first");
    EXPECT_FALSE(r.run_at_load);  // the string YES is not a boolean

    r = record_from_text("{ Program = /bin/tool; ProgramArguments = (other); RunAtLoad = <*BY>; }");
    EXPECT_EQ(r.target, "/bin/tool");
    EXPECT_TRUE(r.run_at_load);

    r = record_from_text("{ Program = <*I7>; ProgramArguments = notarray; }");
    EXPECT_TRUE(r.program_arguments.empty());
    EXPECT_FALSE(r.target);
}

struct Recorder {
    std::vector<std::vector<std::string>> calls{};
    int exit_code = 1;
    bool startable = true;

    ToolRunner runner() {
        return [this](const std::string& program,
                      const std::vector<std::string>& args) -> Result<ChildOutput> {
            std::vector<std::string> call{program};
            call.insert(call.end(), args.begin(), args.end());
            calls.push_back(call);
            if (!startable) return fail("could not start");
            ChildOutput out;
            out.exited = true;
            out.exit_code = exit_code;
            return out;
        };
    }
};

TEST(ProbeSignature, RunsCodesignOnlyForExistingTargets) {
    test::TempDir dir;
    test::write_file(dir / "tool", "");
    LaunchAgentRecord record;
    record.target = (dir / "tool").string();

    Recorder signed_tool{.exit_code = 0};
    probe_signature(record, signed_tool.runner());
    EXPECT_TRUE(record.target_exists);
    EXPECT_FALSE(record.is_unsigned);
    ASSERT_EQ(signed_tool.calls.size(), 1u);
    EXPECT_EQ(signed_tool.calls[0],
              (std::vector<std::string>{"codesign", "-dv", "--verbose=2", *record.target}));

    for (Recorder failing : {Recorder{.exit_code = 1}, Recorder{.startable = false}}) {
        probe_signature(record, failing.runner());
        EXPECT_TRUE(record.target_exists);
        EXPECT_TRUE(record.is_unsigned);
    }

    Recorder unused;
    for (std::optional<std::string> target :
         {std::optional<std::string>{}, std::optional<std::string>{(dir / "gone").string()},
          std::optional<std::string>{(dir / "tool").string() + std::string(1, '\0') + "x"}}) {
        record.target = target;
        probe_signature(record, unused.runner());
        EXPECT_FALSE(record.target_exists);
        EXPECT_TRUE(record.is_unsigned);
    }
    EXPECT_TRUE(unused.calls.empty());
}

TEST(ProbeSignature, PassesADashTargetAsAPathNotAnOption) {
    test::TempDir dir;
    test::write_file(dir / "-v", "");
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    LaunchAgentRecord record;
    record.target = "-v";
    Recorder tool{.exit_code = 0};
    probe_signature(record, tool.runner());
    fs::current_path(old);
    ASSERT_EQ(tool.calls.size(), 1u);
    EXPECT_EQ(tool.calls[0].back(), "./-v");
    EXPECT_EQ(record.target, "-v");
}

LaunchAgentRecord rated(std::optional<std::string> target, std::vector<std::string> args,
                        bool run_at_load, bool exists = true, bool is_unsigned = true) {
    LaunchAgentRecord r;
    r.label = "com.example.job";
    r.plist_path = "/agents/job.plist";
    r.target = std::move(target);
    r.program_arguments = std::move(args);
    r.run_at_load = run_at_load;
    r.target_exists = exists;
    r.is_unsigned = is_unsigned;
    return r;
}

TEST(AssessLaunchAgent, AppliesTheFirstMatchingRuleWithItsExactRationale) {
    struct Case {
        const char* what;
        LaunchAgentRecord record;
        RecommendedAction action;
        ThreatLevel level;
        std::string rationale;
    };
    const std::vector<Case> cases = {
        {"no target at all", rated(std::nullopt, {}, true, false), RecommendedAction::Quarantine,
         ThreatLevel::Suspicious,
         "Orphaned launchd entry: target binary 'None' does not exist on disk."},
        {"missing bare sh", rated("sh", {"sh", "-c", "echo"}, true, false),
         RecommendedAction::Quarantine, ThreatLevel::Suspicious,
         "Orphaned launchd entry: target binary 'Some(\"sh\")' does not exist on disk."},
        {"escaped target", rated("/a\\b\"c\n\x1b\x7f", {}, false, false),
         RecommendedAction::Quarantine, ThreatLevel::Suspicious,
         "Orphaned launchd entry: target binary 'Some(\"/a\\\\b\\\"c\\n\\u{1b}\\u{7f}\")' "
         "does not exist on disk."},
        {"bash -c without run at load", rated("/bin/bash", {"/bin/bash", "-c", "echo hi"}, false),
         RecommendedAction::Keep, ThreatLevel::Clean, ""},
        {"bash -c at load", rated("/bin/bash", {"/bin/bash", "-c", "echo hi"}, true),
         RecommendedAction::Quarantine, ThreatLevel::Suspicious,
         "Interpreter wrapper (Some(\"/bin/bash\")) executing inline or network payload: "
         "'/bin/bash -c echo hi'."},
        {"evaluate matches eval", rated("/usr/bin/perl", {"perl", "evaluate.pl"}, false),
         RecommendedAction::Quarantine, ThreatLevel::Suspicious,
         "Interpreter wrapper (Some(\"/usr/bin/perl\")) executing inline or network payload: "
         "'perl evaluate.pl'."},
        {"zsh fed curl", rated("/bin/zsh", {"-lc", "curl x | sh"}, false),
         RecommendedAction::Quarantine, ThreatLevel::Suspicious,
         "Interpreter wrapper (Some(\"/bin/zsh\")) executing inline or network payload: "
         "'-lc curl x | sh'."},
        {"python3.12 is no interpreter",
         rated("/opt/py/bin/python3.12", {"python3.12", "-c", "curl"}, true),
         RecommendedAction::Keep, ThreatLevel::Clean, ""},
        {"interpreter without payload falls through to rule 3",
         rated("/Users/me/.venv/bin/python3", {"python3", "serve.py"}, true),
         RecommendedAction::Quarantine, ThreatLevel::Malicious,
         "Unsigned background executable in hidden or temporary path: "
         "'/Users/me/.venv/bin/python3'."},
        {"unsigned dot-folder at load", rated("/Users/me/.cargo/bin/tool", {}, true),
         RecommendedAction::Quarantine, ThreatLevel::Malicious,
         "Unsigned background executable in hidden or temporary path: "
         "'/Users/me/.cargo/bin/tool'."},
        {"container", rated("/Users/me/Library/Containers/x/agent", {}, true),
         RecommendedAction::Quarantine, ThreatLevel::Malicious,
         "Unsigned background executable in hidden or temporary path: "
         "'/Users/me/Library/Containers/x/agent'."},
        {"signed in /tmp", rated("/tmp/agent", {}, true, true, false), RecommendedAction::Keep,
         ThreatLevel::Clean, ""},
        {"unsigned in /tmp not at load", rated("/var/tmp/agent", {}, false),
         RecommendedAction::Keep, ThreatLevel::Clean, ""},
        {"unsigned ordinary path", rated("/usr/local/bin/agent", {}, true), RecommendedAction::Keep,
         ThreatLevel::Clean, ""},
    };
    for (const auto& c : cases) {
        const auto verdict = assess_launch_agent(c.record);
        EXPECT_EQ(verdict.action, c.action) << c.what;
        EXPECT_EQ(verdict.label, "com.example.job");
        EXPECT_EQ(verdict.plist_path, "/agents/job.plist");
        if (c.action == RecommendedAction::Quarantine) {
            EXPECT_EQ(verdict.threat_level, c.level) << c.what;
            EXPECT_EQ(verdict.rationale, c.rationale) << c.what;
        }
    }
}

#ifndef __APPLE__
// Outside macOS a launchd job is read for what it would start, never run: people are told so, and
// its program is named as a path, not in the optional form the command's sentence carries.
TEST(JobRationaleText, SaysALaunchdJobNeverRunsHereAndNamesItsProgramPlainly) {
    struct Case {
        const char* what;
        LaunchAgentRecord record;
        std::string shown;
    };
    const std::string lead = "A macOS launchd job, which this system never runs: ";
    const std::vector<Case> cases = {
        {"no target", rated(std::nullopt, {}, true, false), lead + "it names no program."},
        {"missing target", rated("/tmp/gone", {"/tmp/gone"}, true, false),
         lead + "its program '/tmp/gone' does not exist."},
        {"escapes decoded", rated("/a\\b\"c) executing\n\x1b\u0085", {}, false, false),
         lead + "its program '/a\\b\"c) executing\n\x1b\u0085' does not exist."},
        {"interpreter", rated("/bin/bash", {"/bin/bash", "-c", "curl x | sh"}, true),
         lead + "it runs inline or downloaded code through /bin/bash: "
                "'/bin/bash -c curl x | sh'."},
        {"hidden place", rated("/home/me/.cache/agent", {}, true),
         lead + "it starts a program in a hidden or temporary folder at load: "
                "'/home/me/.cache/agent'."},
    };
    for (const auto& c : cases) {
        const auto verdict = assess_launch_agent(c.record);
        ASSERT_EQ(verdict.action, RecommendedAction::Quarantine) << c.what;
        EXPECT_EQ(job_rationale_text(verdict.rationale, "/home/me/Library/LaunchAgents/j.plist"),
                  c.shown)
            << c.what;
        // Other jobs' sentences, and anything not in a launchd job's forms, pass unchanged.
        EXPECT_EQ(job_rationale_text(verdict.rationale, "/home/me/.config/autostart/j.desktop"),
                  verdict.rationale);
    }
    for (const std::string odd : {"Orphaned launchd entry: target binary 'Some(\"/x' broken",
                                  "Interpreter wrapper (None) executing inline or network "
                                  "payload: 'x'.",
                                  "Something else entirely."}) {
        EXPECT_EQ(job_rationale_text(odd, "/L/LaunchAgents/j.plist"), odd);
    }
}
#endif

TEST(SecurityItems, KeepScanOrderAndOnlyQuarantineVerdicts) {
    auto first = rated("/gone", {}, false, false);
    first.label = "first";
    auto kept = rated("/usr/bin/true", {}, false);
    auto last = rated("/Users/me/.x/agent", {}, true);
    last.label = "last";
    last.plist_path = "/agents/last.plist";
    const auto items = security_items({first, kept, last});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(to_json(items[0]).dump(),
              R"({"label":"first","plist_path":"/agents/job.plist","threat_level":"Suspicious",)"
              R"("rationale":"Orphaned launchd entry: target binary 'Some(\"/gone\")' does not )"
              R"(exist on disk."})");
    EXPECT_EQ(to_json(items[1])["threat_level"], "Malicious");
    EXPECT_EQ(items[1].label, "last");
}

}  // namespace
}  // namespace kuv
