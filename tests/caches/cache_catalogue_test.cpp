/*
 * Pins how caches are found for a process, how large they are reckoned and how one is written as
 * JSON. The search tests lay out a throwaway folder tree, then call `find_associated_caches` with
 * a process name, its arguments, an optional working folder and an optional home. Project caches
 * come from the candidate folders those inputs name, while global caches come from the home folder
 * and depend on the kind of process. The size tests give `cache_size` known byte counts, and the
 * last test turns one found cache into exact JSON text.
 */
#include "core/telemetry/caches/cache_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using kuv::test::TempDir;
using kuv::test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "path = label" of each finding, in order, relative to `root` where possible.
std::vector<std::string> describe(const std::vector<AssociatedCache>& caches,
                                  const fs::path& root) {
    // The relative path is worked out from the text alone, without touching the disk. With root
    // `/t`, a cache at `/t/ws/target` becomes "ws/target = Cargo Target Build Cache", so
    // expectations need not know the temporary folder's name.
    std::vector<std::string> out;
    for (const AssociatedCache& cache : caches) {
        out.push_back(fs::path(cache.path).lexically_relative(root).string() + " = " + cache.label);
    }
    return out;
}

// The files are created in another order than the expected list, so a search that returned caches
// as the disk lists them could fail here. All four hits of `ws/app` come before the one of its
// parent `ws`, although both folders hold a `target`.
TEST(FindAssociatedCaches, ListsWorkingFolderBeforeItsParentInCatalogueOrder) {
    TempDir tmp;
    write_file(tmp / "ws/target/debug/a.o", "1234");
    write_file(tmp / "ws/app/.build/x", "12");
    write_file(tmp / "ws/app/target/release/b", "123");
    write_file(tmp / "ws/app/node_modules/.cache/c", "1");
    // Created empty on purpose: a cache folder counts as found because it exists, and is then
    // listed with size 0.
    fs::create_directories(tmp / "ws/app/.vite");
    write_file(tmp / "ws/app/node_modules/other/d", "not a cache");

    const auto caches = find_associated_caches("bash", {}, tmp / "ws/app", tmp.path());
    EXPECT_THAT(
        describe(caches, tmp.path()),
        ElementsAre("ws/app/target = Cargo Target Build Cache",
                    "ws/app/node_modules/.cache = Node / Webpack / Vite Build Cache",
                    "ws/app/.vite = Vite Local Cache", "ws/app/.build = Swift / SPM Build Cache",
                    "ws/target = Cargo Target Build Cache"));
    // The indexes follow the list above: 0 is `ws/app/target` holding "123", 2 is the empty
    // `.vite`, 4 is `ws/target` holding "1234".
    EXPECT_EQ(caches[0].size_bytes, 3u);
    EXPECT_EQ(caches[2].size_bytes, 0u);
    EXPECT_EQ(caches[4].size_bytes, 4u);
}

TEST(FindAssociatedCaches, ArgumentsNameCandidateFoldersAndEachCacheIsListedOnce) {
    TempDir tmp;
    // The sources can be empty, as they need only exist for an argument to lead to their folder.
    write_file(tmp / "proj/src/a.py", "");
    write_file(tmp / "proj/src/b.py", "");
    write_file(tmp / "proj/src/__pycache__/a.pyc", "abc");
    write_file(tmp / "lib/.pytest_cache/v", "ab");
    write_file(tmp / "home/dev/target/x", "ignored: arguments gave candidates");

    const std::vector<std::string> args = {
        "python3",                         // bare name, not an existing path: skipped
        (tmp / "proj/src/a.py").string(),  // a file: its folder
        (tmp / "proj/src/b.py").string(),  // same folder again
        (tmp / "lib").string(),            // a folder: itself
        (tmp / "missing/c.py").string(),   // does not exist
    };
    // Both scripts lead to `proj/src`, whose `__pycache__` must still appear once. The order
    // follows the arguments, `proj/src` before `lib`, and `home/dev/target` stays out because the
    // home folders are a fallback.
    const auto caches = find_associated_caches("python3", args, std::nullopt, tmp / "home");
    EXPECT_THAT(describe(caches, tmp.path()),
                ElementsAre("proj/src/__pycache__ = Python Bytecode Cache",
                            "lib/.pytest_cache = Pytest Test Cache"));
}

TEST(FindAssociatedCaches, FallsBackToHomeProjectFoldersOnlyWithHome) {
    TempDir tmp;
    write_file(tmp / "dev/web/.next/cache/x", "");  // too deep: only dev itself is a candidate
    write_file(tmp / "dev/.turbo/t", "12345");
    write_file(tmp / "Projects/target/t", "1");

    EXPECT_THAT(describe(find_associated_caches("sleep", {}, std::nullopt, tmp.path()), tmp.path()),
                ElementsAre("dev/.turbo = Turborepo Build Cache",
                            "Projects/target = Cargo Target Build Cache"));
    // A working folder that does not exist does not count as a candidate either.
    EXPECT_THAT(describe(find_associated_caches("sleep", {}, tmp / "gone", tmp.path()), tmp.path()),
                ElementsAre("dev/.turbo = Turborepo Build Cache",
                            "Projects/target = Cargo Target Build Cache"));
    // With neither arguments, working folder nor home there is nowhere to look, which gives an
    // empty list and not an error.
    EXPECT_THAT(find_associated_caches("sleep", {}, std::nullopt, std::nullopt), IsEmpty());
}

// All three global caches exist in this home, so what a row finds depends on its name and
// arguments alone. The home has no project folders that could add further labels.
TEST(FindAssociatedCaches, GlobalCachesFollowTheProcessKind) {
    TempDir home;
    write_file(home / ".npm/_cacache/index", "12");
    write_file(home / ".cargo/registry/cache/crate", "123");
    // Left empty: like a project cache, a global one is listed for existing, whatever its size.
    fs::create_directories(home / "Library/Developer/Xcode/DerivedData");

    const std::string npm = "Global npm Cache (_cacache)";
    const std::string cargo = "Global Cargo Registry Cache";
    const std::string xcode = "Xcode DerivedData Build Artifacts";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"node", {}, {npm}},
        {"NodeJS", {}, {npm}},  // compared lower-cased
        {"sh", {"npm", "run", "dev"}, {npm}},
        {"python", {"-m", "VITE"}, {npm}},
        {"rust-analyzer", {}, {cargo}},
        {"cargo", {"build"}, {cargo}},
        {"Xcode", {}, {xcode}},
        {"sh", {"-c", "xcodebuild -scheme App"}, {xcode}},
        {"node-rust-xcode", {}, {npm, cargo, xcode}},  // catalogue order
        {"bash", {"-l"}, {}},
        {"sh", {"xcode"}, {}},  // the command line alone must say xcodebuild
    };
    for (const Case& c : cases) {
        std::vector<std::string> labels;
        for (const AssociatedCache& cache :
             find_associated_caches(c.name, c.args, {}, home.path())) {
            labels.push_back(cache.label);
        }
        EXPECT_EQ(labels, c.labels) << c.name;
    }

    const auto node = find_associated_caches("node", {}, std::nullopt, home.path());
    ASSERT_EQ(node.size(), 1u);
    EXPECT_EQ(node[0].path, (home / ".npm/_cacache").string());
    EXPECT_EQ(node[0].size_bytes, 2u);

    // The name still marks a Node process, but a global cache whose folder is gone must not be
    // reported.
    fs::remove_all(home / ".npm");
    EXPECT_THAT(find_associated_caches("node", {}, std::nullopt, home.path()), IsEmpty());
}

// The file sizes are different powers of ten, so a wrong total shows which file was miscounted.
// The right one is 1 + 10 + 100 = 111; `f5` would add 1000, and following either link would add
// 5000.
TEST(CacheSize, CountsRegularFilesDownToFourLevelsWithoutFollowingLinks) {
    TempDir tmp;
    const fs::path cache = tmp / "cache";
    write_file(cache / "f1", std::string(1, 'x'));
    write_file(cache / "a/f2", std::string(10, 'x'));
    write_file(cache / "a/b/c/f4", std::string(100, 'x'));
    write_file(cache / "a/b/c/d/f5", std::string(1000, 'x'));  // five levels down: not counted
    write_file(tmp / "outside/big", std::string(5000, 'x'));
    fs::create_symlink(tmp / "outside/big", cache / "link-to-file");
    fs::create_directory_symlink(tmp / "outside", cache / "link-to-dir");

    EXPECT_EQ(cache_size(cache), 111u);
    // A link given as the start is followed.
    fs::create_directory_symlink(cache, tmp / "cache-link");
    EXPECT_EQ(cache_size(tmp / "cache-link"), 111u);
    // A regular file is its own length, also through a link.
    EXPECT_EQ(cache_size(tmp / "outside/big"), 5000u);
    EXPECT_EQ(cache_size(cache / "link-to-file"), 5000u);
    EXPECT_EQ(cache_size(tmp / "missing"), 0u);

    // The file lies five levels below `deep`, one too many, so the folder counts as empty although
    // it holds a byte.
    write_file(tmp / "deep/1/2/3/4/only", "x");
    EXPECT_EQ(cache_size(tmp / "deep"), 0u);
}

TEST(CacheSize, SkipsUnreadableFoldersAndCountsTheRest) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempDir tmp;
    write_file(tmp / "cache/open/f", "1234");
    write_file(tmp / "cache/closed/f", "123456789");
    fs::permissions(tmp / "cache/closed", fs::perms::none);
    // Of the 13 bytes, the 9 in `closed` cannot be reached. The failure must neither throw nor
    // drop the 4 bytes already countable in `open`.
    EXPECT_EQ(cache_size(tmp / "cache"), 4u);
}

TEST(AssociatedCacheJson, KeepsKeyOrderAndRoundsMegabytes) {
    TempDir tmp;
    write_file(tmp / "w/target/blob", std::string(1572864, 'x'));  // 1.5 MB
    // The name "x" belongs to no process kind and no home is given, so the working folder's
    // `target` is the one cache that can turn up.
    const auto caches = find_associated_caches("x", {}, tmp / "w", std::nullopt);
    ASSERT_EQ(caches.size(), 1u);
    // Compared as text because the order of the keys is part of the check. The size is 1572864 /
    // 1048576 = 1.5 MB.
    const std::string expected = R"({"path":")" + (tmp / "w/target").string() +
                                 R"(","label":"Cargo Target Build Cache","size_bytes":1572864,)"
                                 R"("size_mb":1.5,"exists":true})";
    EXPECT_EQ(associated_cache_json(caches[0]).dump(), expected);
}

}  // namespace
}  // namespace kuv
