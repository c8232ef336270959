/*
 * Checks how measured folders become keep or reclaim verdicts, and how those verdicts are totalled
 * and written as JSON. finding() fills in the inputs by hand, so no folder or repository has to
 * exist; assess_artifact judges them one at a time and measure_findings takes a list. Texts and
 * numbers are compared exactly, so a change of wording, key order or rounding shows up here. The
 * white space test at the end stands apart and works on UTF-8 bytes.
 */
#include <gtest/gtest.h>

#include "core/telemetry/sludge/artifact_verdict.h"
#include "core/telemetry/sludge/sludge_measure.h"
#include "core/telemetry/sludge/white_space.h"

#include "tests/sludge/sludge_fixture.h"

namespace kuv {
namespace {

using test::MB;
// This is 300 * 1048576. The size rules ask for more than this, so LIMIT + 1 is the smallest big
// size, although both are printed as 300.0 MB.
constexpr std::uint64_t LIMIT = 314572800;  // 300 MB: not big yet

// Builds a finding with a readable repository and a text path; tests that need otherwise set the
// flag on the result. A last_commit of nullopt stands for no commit, which makes the folder's own
// age decide.
ArtifactFinding finding(std::string pattern, std::uint64_t size, std::uint64_t age,
                        std::optional<std::uint64_t> last_commit, bool dirty) {
    ArtifactFinding f;
    // The path has to be built first, because the next line moves the pattern away.
    f.path = "/home/u/dev/app/" + pattern;
    f.pattern_type = std::move(pattern);
    f.size_bytes = size;
    f.age_days = age;
    f.last_commit_days = last_commit;
    f.dirty = dirty;
    return f;
}

// Holds no expected action: the loop derives it from the confidence.
struct VerdictCase {
    ArtifactFinding finding;
    float confidence;
    std::string rationale;
};

// Here d is the days since the last commit, or the folder's age when there is no commit. Under 7
// days the folder is kept as active at 0.2. Above LIMIT it is reclaimed at 0.82 from 15 days and
// at 0.95 from 30; the remaining cases are kept at 0.4. So age 3 with a commit 15 days ago and 400
// MB gives d = 15 and 0.82, while age 9 with a commit today gives d = 0 and 0.2.
TEST(AssessArtifact, EveryRuleAndItsBoundaries) {
    // The shared end of the active project text; each row puts its d in front, so d = 6 reads
    // "Active project (6 days old, recently active)".
    const std::string kept_recent =
        " days old, recently active). Kept to avoid re-compilation delay.";
    const std::vector<VerdictCase> cases = {
        // 1: big DerivedData is reclaimed whatever the project state.
        {finding("xcode_derived_data", LIMIT + 1, 0, 1, true), 0.99f,
         "Xcode DerivedData cache (300.0 MB) can be safely regenerated on build."},
        // Exactly 300 MB is not big: the activity rules decide.
        {finding("xcode_derived_data", LIMIT, 100, std::nullopt, false), 0.4f,
         "Modified 100 days ago. Size: 300.0 MB."},
        {finding("xcode_derived_data", LIMIT, 2, 1, false), 0.2f,
         "Active project (1" + kept_recent},
        // A repository git could not read may hold uncommitted work: kept, whatever its age.
        {[] {
             // With 500 MB and d = 100 this folder would get 0.95, so the flag alone brings it
             // down to 0.2.
             auto f = finding("cargo_target", 500 * MB, 90, 100, false);
             f.git_unreadable = true;
             return f;
         }(),
         0.2f,
         "Git could not read this repository, so it is kept in case it holds uncommitted work."},
        // A path the vault could not restore under its own name is kept, even big DerivedData.
        {[] {
             // Without the flag this would be the 0.99 row for big DerivedData, so the path check
             // has to come before that rule.
             auto f = finding("xcode_derived_data", LIMIT + 1, 90, 100, false);
             f.path_is_text = false;
             return f;
         }(),
         0.2f,
         "Its path is not valid UTF-8, so it is kept: the vault could not restore it under its "
         "own name."},
        // 2: dirty beats age.
        {finding("cargo_target", 500 * MB, 90, 100, true), 0.2f,
         "Active project (100 days old, dirty worktree). Kept to avoid re-compilation delay."},
        // 3: d < 7, d from git when there is a commit, from the folder's age otherwise.
        {finding("cargo_target", 2 * MB, 60, 6, false), 0.2f, "Active project (6" + kept_recent},
        {finding("cargo_target", 2 * MB, 6, std::nullopt, false), 0.2f,
         "Active project (6" + kept_recent},
        {finding("cargo_target", 2 * MB, 9, 0, false), 0.2f, "Active project (0" + kept_recent},
        // 4 and 5: 7 <= d < 30; T2 shows the folder's own age, not d.
        {finding("cargo_target", 400 * MB, 3, 7, false), 0.4f,
         "Modified 3 days ago. Size: 400.0 MB."},
        {finding("cargo_target", 400 * MB, 3, 14, false), 0.4f,
         "Modified 3 days ago. Size: 400.0 MB."},
        {finding("cargo_target", 400 * MB, 3, 15, false), 0.82f,
         "Modified 3 days ago. Size: 400.0 MB."},
        {finding("npm_node_modules", 500 * MB, 12, 20, false), 0.82f,
         "Modified 12 days ago. Size: 500.0 MB."},
        {finding("cargo_target", LIMIT + 1, 3, 29, false), 0.82f,
         "Modified 3 days ago. Size: 300.0 MB."},
        {finding("cargo_target", LIMIT, 3, 29, false), 0.4f,
         "Modified 3 days ago. Size: 300.0 MB."},
        {finding("cargo_target", 200 * MB, 25, 20, false), 0.4f,
         "Modified 25 days ago. Size: 200.0 MB."},
        {finding("cargo_target", 2048 * MB, 1, 10, false), 0.4f,
         "Modified 1 days ago. Size: 2048.0 MB."},
        // 6 and 7: d >= 30.
        {finding("cargo_target", 400 * MB, 2, 30, false), 0.95f,
         "Repository untouched for 30 days with clean working tree. Reclaims 400.0 MB."},
        {finding("python_venv", 1572864 * 300, 45, std::nullopt, false), 0.95f,
         "Repository untouched for 45 days with clean working tree. Reclaims 450.0 MB."},
        {finding("cargo_target", LIMIT, 2, 30, false), 0.4f,
         "Modified 2 days ago. Size: 300.0 MB."},
        {finding("cargo_target", 1153434, 31, std::nullopt, false), 0.4f,
         "Modified 31 days ago. Size: 1.1 MB."},
    };
    for (const auto& c : cases) {
        const ArtifactVerdict v = assess_artifact(c.finding);
        // Adds the row's expected text to a failure message, since the checks below share the same
        // lines for the whole table.
        SCOPED_TRACE(c.rationale);
        EXPECT_EQ(v.rationale, c.rationale);
        // An exact float comparison: the verdict has to carry the very same constant, not a
        // computed value close to it.
        EXPECT_EQ(v.confidence, c.confidence);
        // The table's confidences are 0.2, 0.4, 0.82, 0.95 and 0.99, so 0.8 parts the kept rows
        // from the reclaimed ones with no row on the line itself.
        const bool reclaim = c.confidence >= 0.8f;
        EXPECT_EQ(v.reclaim, reclaim);
        EXPECT_EQ(v.action, reclaim ? RecommendedAction::Reclaim : RecommendedAction::Keep);
        EXPECT_EQ(v.path, c.finding.path);
        EXPECT_EQ(v.pattern_type, c.finding.pattern_type);
        EXPECT_EQ(v.size_bytes, c.finding.size_bytes);
    }
}

// keep_reason is a short text beside the full rationale. The first three rows are big and 100 days
// quiet, so their flag is the sole reason to keep them. At 500 MB and d = 14 the age is the
// reason, and at LIMIT the size is, whether d is 20 or 90.
TEST(AssessArtifact, KeptFoldersSayWhyInAFewWords) {
    const auto not_text = [] {
        auto f = finding("cargo_target", 500 * MB, 90, 100, false);
        f.path_is_text = false;
        return f;
    }();
    const auto unreadable = [] {
        auto f = finding("cargo_target", 500 * MB, 90, 100, false);
        f.git_unreadable = true;
        return f;
    }();
    const std::vector<std::pair<ArtifactFinding, std::string>> cases = {
        {not_text, "path is not valid UTF-8"},
        {unreadable, "git could not read the repository"},
        {finding("cargo_target", 500 * MB, 90, 100, true), "dirty worktree"},
        {finding("cargo_target", 500 * MB, 90, 3, false), "recently active"},
        {finding("cargo_target", 500 * MB, 3, 14, false), "quiet for under 15 days"},
        {finding("cargo_target", LIMIT, 3, 20, false), "300 MiB or smaller"},
        {finding("cargo_target", LIMIT, 3, 90, false), "300 MiB or smaller"},
        // Reclaimed folders have no reason to keep them.
        {finding("cargo_target", 500 * MB, 3, 20, false), ""},
        {finding("xcode_derived_data", LIMIT + 1, 0, 1, true), ""},
    };
    for (const auto& [f, reason] : cases) {
        EXPECT_EQ(assess_artifact(f).keep_reason, reason) << reason;
    }
}

// All three folders are counted, but bytes, gigabytes and items come from the reclaimable one: 400
// MB is 419430400 bytes, or 0.390625 GB, shown as 0.39. The 900 MB folder had a commit 2 days ago
// and adds nothing.
TEST(MeasureFindings, CountsEveryFindingButTotalsOnlyReclaimableOnes) {
    const std::vector<ArtifactFinding> findings = {
        finding("cargo_target", 400 * MB, 50, 40, false),
        finding("npm_node_modules", 900 * MB, 50, 2, false),  // recently active
        finding("python_cache", 2 * MB, 50, 40, false),       // too small
    };
    EXPECT_EQ(dump_compact(to_json(measure_findings(findings))),
              R"({"total_dirs_measured":3,"total_bytes_measured":419430400,)"
              R"("total_gb_measured":0.39,"items":[{"path":"/home/u/dev/app/cargo_target",)"
              R"("pattern_type":"cargo_target","size_bytes":419430400,"size_mb":400.0,)"
              R"("rationale":"Repository untouched for 40 days with clean working tree. )"
              R"(Reclaims 400.0 MB."}]})");

    // Asked for, the kept folders follow as a last key, each with its reason.
    const Json with_kept = to_json(measure_findings(findings), true);
    const std::string kept =
        R"([{"path":"/home/u/dev/app/npm_node_modules","pattern_type":"npm_node_modules","s)"
        R"(ize_bytes":943718400,"size_mb":900.0,"rationale":"Active project (2 days old, re)"
        R"(cently active). Kept to avoid re-compilation delay.","reason":"recently active"})"
        R"(,{"path":"/home/u/dev/app/python_cache","pattern_type":"python_cache","size_byte)"
        R"(s":2097152,"size_mb":2.0,"rationale":"Modified 50 days ago. Size: 2.0 MB.","reas)"
        R"(on":"300 MiB or smaller"}])";
    EXPECT_EQ(dump_compact(with_kept["kept"]), kept);
    // None of these findings lies in a repository.
    EXPECT_EQ(dump_compact(with_kept["outside_git"]),
              R"(["/home/u/dev/app/cargo_target","/home/u/dev/app/npm_node_modules",)"
              R"("/home/u/dev/app/python_cache"])");
    // Taking the two extra keys out again must give the default report, so asking for the kept
    // folders adds to the report and changes nothing else in it.
    Json without = with_kept;
    without.erase("kept");
    without.erase("outside_git");
    EXPECT_EQ(without, to_json(measure_findings(findings)));

    // An empty list still yields every key, with zeros and an empty array, so a reader of the
    // report needs no special case.
    EXPECT_EQ(dump_compact(to_json(measure_findings({}))),
              R"({"total_dirs_measured":0,"total_bytes_measured":0,"total_gb_measured":0.0,)"
              R"("items":[]})");
}

TEST(MeasureFindings, RoundsGigabytesToTwoDecimals) {
    // At 90 days without a commit, and with sizes above LIMIT, each of these folders is reclaimed
    // and therefore enters the total.
    const auto total_gb = [](std::vector<std::uint64_t> sizes) {
        std::vector<ArtifactFinding> findings;
        for (auto size : sizes)
            findings.push_back(finding("cargo_target", size, 90, std::nullopt, false));
        return measure_findings(findings).total_gb_measured;
    };
    EXPECT_EQ(total_gb({805306368, 805306368}), 1.5);  // 1,610,612,736 bytes
    EXPECT_EQ(total_gb({1078036791}), 1.0);            // 1.004 GB
    EXPECT_EQ(total_gb({1079741726}), 1.01);           // 1.00559 GB
}

TEST(SludgeItem, MegabytesRoundHalfAwayFromZero) {
    // 1310720 / 1048576 is exactly 1.25 and has no binary error, so it tells the rounding modes
    // apart: half to even would give 1.2. The row at 1.1499996 must not be pushed up to 1.2 by
    // rounding twice.
    const std::vector<std::pair<std::uint64_t, double>> cases = {
        {1153434, 1.1},  // 1.1000003
        {1205862, 1.1},  // 1.1499996
        {1310720, 1.3},  // exactly 1.25: the half goes away from zero
        {1048576 * 3, 3.0},
    };
    for (const auto& [bytes, mb] : cases) {
        ArtifactVerdict v;
        v.size_bytes = bytes;
        // An item is made for reclaimed verdicts; the default verdict at the end of this test
        // yields none.
        v.action = RecommendedAction::Reclaim;
        EXPECT_EQ(sludge_item_from(v)->size_mb, mb) << bytes;
    }
    ArtifactVerdict keep;
    EXPECT_FALSE(sludge_item_from(keep).has_value());
}

TEST(WhiteSpace, BlankAndTrimmedTexts) {
    for (const char* blank : {"", " ", "\t\n\r\v\f", "\xc2\xa0", "\xe3\x80\x80 ", "\xe2\x80\xa8"})
        EXPECT_TRUE(is_blank(blank)) << blank;
    // A multi-byte space counts as a whole character: the lone "\xc2" and the cut "\xe3\x80" begin
    // like blanks from the list above, but are incomplete and so count as text.
    for (const char* text : {"a", " .", "\xc2", "\xe3\x80", "\xff"})
        EXPECT_FALSE(is_blank(text)) << text;
    EXPECT_EQ(trim_white_space("\xe2\x80\x83 12\xc2\xa0\n"), "12");
    // Trimming stops at the first and last character that is not white space, so the two bytes of
    // the accented letter stay together.
    EXPECT_EQ(trim_white_space(" caf\xc3\xa9 "), "caf\xc3\xa9");
}

}  // namespace
}  // namespace kuv
