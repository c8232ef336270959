/*
 * Builds folder trees in a temporary directory, scans them and compares the findings with exact
 * paths, sizes, types and ages. The lower-level scan takes one root and is tested for size limit,
 * depth, skipped folders, links, odd names and age rounding. The two entry points above it are
 * tested for which roots they choose: a given folder, the standard folders under HOME, or the
 * working folder. Folder times are set after a folder is filled, because adding an entry changes
 * its modification time and so the age under test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "core/support/environment.h"
#include "core/telemetry/sludge/artifact_walk.h"
#include "tests/sludge/sludge_fixture.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::artifact_folder;
using test::TempDir;

using test::CLOCK;
using test::MB;

// Sorts by byte value, so a scan can be compared without relying on the order in which the walk
// meets folders. Expected lists must be written in that same order.
std::vector<std::string> sorted_paths(const std::vector<ArtifactFinding>& findings) {
    std::vector<std::string> paths;
    for (const auto& f : findings)
        paths.push_back(f.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Keeps the order of the findings, for tests where that order is part of the result or only one
// finding is expected.
std::vector<std::string> paths(const std::vector<ArtifactFinding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings)
        out.push_back(f.path);
    return out;
}

TEST(ScanDirectory, ReportsArtefactsOfAtLeastOneMegabyteWithTheirFields) {
    TempDir tmp;
    // One byte under the limit, while b/target sits exactly on it: only the second is reported, so
    // the limit is inclusive.
    artifact_folder(tmp / "a/target", MB - 1);
    artifact_folder(tmp / "b/target", MB);
    artifact_folder(tmp / "c/node_modules/pkg", 3 * MB);
    // Lies directly in node_modules while the 3 MB lie in pkg, so the expected 3 * MB + 10 holds
    // only if both levels are summed.
    test::sparse_file(tmp / "c/node_modules/top.js", 10);
    test::set_mtime(tmp / "c/node_modules", test::days_before_now(10.5));

    const auto findings = scan_directory(tmp.path(), CLOCK);
    // Must stop the test on a mismatch: the lookup below dereferences its result without checking
    // for end().
    ASSERT_EQ(
        sorted_paths(findings),
        (std::vector<std::string>{(tmp / "b/target").string(), (tmp / "c/node_modules").string()}));
    const auto& npm = *std::find_if(findings.begin(), findings.end(),
                                    [](const auto& f) { return f.pattern_type != "cargo_target"; });
    EXPECT_EQ(npm.pattern_type, "npm_node_modules");
    EXPECT_EQ(npm.size_bytes, 3 * MB + 10);
    EXPECT_EQ(npm.age_days, 10u);
    EXPECT_EQ(npm.last_commit_days, std::nullopt);  // no repository around the temp folder
    EXPECT_FALSE(npm.dirty);
    EXPECT_EQ(npm.location, tmp / "c/node_modules");
}

TEST(ScanDirectory, EntersOnlyWhatTheWalkMayEnter) {
    TempDir tmp;
    const fs::path root = tmp / "root";
    // Twice the reporting limit, so a folder missing from the findings was left out by the walk's
    // rules and not for its size.
    const auto big = [&](const std::string& rel) { artifact_folder(root / rel, 2 * MB); };
    // Found:
    big("web/node_modules/dep/node_modules");  // reported once, as the outer folder
    big("p/Library/target");                   // "Library" is only skipped right below the root
    big(".gem/target");                        // not the ".gemini" prefix
    // Folders right below the root have depth 1: five numbered folders plus target make 6, the
    // deepest level still reported.
    big("1/2/3/4/5/target");                   // depth 6
    big("py/.venv");
    big("py/venv");
    big("py/pkg/__pycache__");
    big("j/.gradle");
    big("py/.pytest_cache");
    big("ios/DerivedData");
    // Not found:
    big("Library/p/target");
    big("Applications/p/target");
    big(".Trash/target");
    big("Movies/target");
    big("Music/target");
    big("Pictures/target");
    // The .gemini rule matches a prefix, so this name is skipped although it goes on after it.
    big(".gemini-cli/target");
    big(".rustup/toolchains/target");
    big(".cargo_old/target");
    // Unlike Library, .git is closed at a deeper level as well as right below the root.
    big("p/.git/target");
    big(".git/target");
    big("1/2/3/4/5/6/target");  // depth 7
    big("TARGET");              // names compare case-sensitively
    test::sparse_file(root / "f/target", 2 * MB);
    // Large enough to be reported, but reachable from root only through the links below, so a
    // followed link would show up as an extra path.
    artifact_folder(tmp / "outside/target", 2 * MB);
    fs::create_directories(root / "l");
    // Three link cases: one that itself bears an artefact name, one with a plain name leading to
    // an artefact, and one back to the root that would make a following walk repeat itself.
    fs::create_directory_symlink(tmp / "outside", root / "l/node_modules");
    fs::create_directory_symlink(tmp / "outside", root / "l/linked");
    fs::create_directory_symlink(root, root / "l/loop");

    const auto findings = scan_directory(root, CLOCK);
    std::vector<std::string> expected;
    for (const char* rel :
         {".gem/target", "1/2/3/4/5/target", "ios/DerivedData", "j/.gradle", "p/Library/target",
          "py/.pytest_cache", "py/.venv", "py/pkg/__pycache__", "py/venv", "web/node_modules"}) {
        expected.push_back((root / rel).string());
    }
    EXPECT_EQ(sorted_paths(findings), expected);
    const auto web = std::find_if(findings.begin(), findings.end(), [&](const auto& f) {
        return f.path == (root / "web/node_modules").string();
    });
    ASSERT_NE(web, findings.end());
    // The 2 MB lie in the inner node_modules, so the outer folder's size includes the nested one
    // that gets no finding of its own.
    EXPECT_EQ(web->size_bytes, 2 * MB);
    // Keyed by folder name, so the three target findings share one entry and the ten findings give
    // eight pairs.
    std::map<std::string, std::string> types;
    for (const auto& f : findings)
        types[fs::path(f.path).filename().string()] = f.pattern_type;
    EXPECT_EQ(types, (std::map<std::string, std::string>{{".gradle", "gradle_cache"},
                                                         {".pytest_cache", "pytest_cache"},
                                                         {".venv", "python_venv"},
                                                         {"DerivedData", "xcode_derived_data"},
                                                         {"__pycache__", "python_cache"},
                                                         {"node_modules", "npm_node_modules"},
                                                         {"target", "cargo_target"},
                                                         {"venv", "python_venv"}}));
}

TEST(ScanDirectory, FollowsTheRootOnlyWhenItIsALink) {
    TempDir tmp;
    artifact_folder(tmp / "real/p/target", 2 * MB);
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    test::write_file(tmp / "file", "x");

    // The reported path keeps the link's name and is not resolved to real/p/target.
    EXPECT_EQ(paths(scan_directory(tmp / "link", CLOCK)),
              std::vector<std::string>{(tmp / "link/p/target").string()});
    EXPECT_TRUE(scan_directory(tmp / "missing", CLOCK).empty());
    EXPECT_TRUE(scan_directory(tmp / "file", CLOCK).empty());
    EXPECT_TRUE(scan_directory("relative/that/does/not/exist", CLOCK).empty());
}

TEST(ScanDirectory, ReplacesInvalidUtf8InThePathButKeepsTheRealLocation) {
    TempDir tmp;
    // A lone 0xE9 byte is not valid UTF-8, so the file system must accept names that are not text.
    const fs::path bad = tmp / std::string("caf\xe9");
    artifact_folder(bad / "target", 2 * MB);

    const auto findings = scan_directory(tmp.path(), CLOCK);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].path, tmp.path().string() + "/caf\xef\xbf\xbd/target");
    EXPECT_EQ(findings[0].location, bad / "target");
    EXPECT_FALSE(findings[0].path_is_text);
    // A name that really holds U+FFFD is text like any other.
    artifact_folder(tmp / "caf\xef\xbf\xbd/node_modules", 2 * MB);
    // Both folders now display the same parent name. The flag tells them apart: true for
    // node_modules, whose name really holds the character, false for target, where it was
    // substituted.
    for (const auto& finding : scan_directory(tmp.path(), CLOCK))
        EXPECT_EQ(finding.path_is_text, finding.pattern_type == "npm_node_modules");
}

TEST(ScanDirectory, AgesAreWholeDaysOfTheFolderOwnModificationTime) {
    TempDir tmp;
    // Part days are dropped, so 6.999 gives 6, and a time ahead of the clock gives 0 instead of
    // wrapping round in the unsigned age.
    const std::map<std::string, std::pair<TimePoint, std::uint64_t>> cases = {
        {"old", {test::days_before_now(40.9), 40}},
        {"edge", {test::days_before_now(7.0), 7}},
        {"almost", {test::days_before_now(6.999), 6}},
        {"future", {test::TEST_NOW + std::chrono::hours(48), 0}},
    };
    for (const auto& [name, c] : cases) {
        artifact_folder(tmp / name / "target", 2 * MB);
        test::set_mtime(tmp / name / "target", c.first);
    }
    for (const auto& f : scan_directory(tmp.path(), CLOCK)) {
        const std::string project = fs::path(f.path).parent_path().filename().string();
        EXPECT_EQ(f.age_days, cases.at(project).second) << project;
    }
}

TEST(ArtifactsForTarget, BlankTextMeansTheStandardRootsInTableOrder) {
    TempDir tmp;
    const fs::path home = tmp / "home";
    // DerivedData is itself a standard root, so the walk starts inside it and reports the
    // node_modules within, not DerivedData.
    artifact_folder(home / "Library/Developer/Xcode/DerivedData/App/node_modules", 2 * MB);
    artifact_folder(home / "repos/r/target", 2 * MB);
    artifact_folder(home / "dev/d/target", 2 * MB);
    artifact_folder(home / "Projects/p/.venv", 2 * MB);
    artifact_folder(home / "elsewhere/target", 2 * MB);  // not a standard root
    const MapEnvironment env({{"HOME", home.string()}});

    // Compared unsorted. Byte order would put Library and Projects before dev, so this sequence
    // holds only if the roots are visited in table order.
    const std::vector<std::string> standard = {
        (home / "dev/d/target").string(),
        (home / "Projects/p/.venv").string(),
        (home / "repos/r/target").string(),
        (home / "Library/Developer/Xcode/DerivedData/App/node_modules").string(),
    };
    // The last text is white space outside ASCII, which must count as blank too.
    for (const auto& target : std::vector<std::optional<std::string>>{
             std::nullopt, "", "   ", "\t\n", "\xe3\x80\x80\xc2\xa0"}) {
        EXPECT_EQ(paths(artifacts_for_target(target, env, CLOCK)), standard)
            << target.value_or("<absent>");
    }
    // A given folder is used exactly as written: no trimming.
    EXPECT_EQ(paths(artifacts_for_target((home / "repos").string(), env, CLOCK)),
              std::vector<std::string>{(home / "repos/r/target").string()});
    // The leading space turns the absolute path into a relative one that names no folder, so
    // nothing is found.
    EXPECT_TRUE(artifacts_for_target(" " + (home / "repos").string(), env, CLOCK).empty());
}

// Restores the working folder of the test process on every way out.
class WorkingFolder {
  public:
    // The old folder is stored in the initialiser, before the body changes it; the other way round
    // the destructor would restore the new one.
    explicit WorkingFolder(const fs::path& to) : saved_(fs::current_path()) {
        fs::current_path(to);
    }
    ~WorkingFolder() { fs::current_path(saved_); }

  private:
    fs::path saved_;
};

TEST(DiscoverArtifacts, FallsBackToTheWorkingFolder) {
    TempDir tmp;
    artifact_folder(tmp / "proj/target", 2 * MB);
    fs::create_directories(tmp / "home-without-roots/elsewhere");
    // Declared after tmp and therefore destroyed first, so the process has left the temporary
    // folder before tmp is destroyed.
    WorkingFolder cwd(tmp.path());

    // The fallback scans from ".", so paths come back relative. It applies both with no HOME at
    // all and with a HOME that has none of the standard roots.
    const std::vector<std::string> expected = {"./proj/target"};
    EXPECT_EQ(paths(discover_artifacts(MapEnvironment({}), CLOCK)), expected);
    EXPECT_EQ(paths(discover_artifacts(
                  MapEnvironment({{"HOME", (tmp / "home-without-roots").string()}}), CLOCK)),
              expected);
}

}  // namespace
}  // namespace kuv
