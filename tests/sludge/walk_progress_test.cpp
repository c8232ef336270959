#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/quarantine/manifest.h"
#include "core/quarantine/quarantine.h"
#include "core/support/activity.h"
#include "core/support/environment.h"
#include "core/telemetry/sludge/artifact_sweep.h"
#include "core/telemetry/sludge/artifact_walk.h"
#include "tests/sludge/sludge_fixture.h"
#include "tests/test_support/slow_git.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::artifact_folder;

using test::CLOCK;
using test::MB;

// Waits until `done()` holds, up to a limit no loaded machine needs.
template <class Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(WalkProgress, CountsFoldersArtefactsAndBytesAndACancelledWalkListsNothing) {
    test::TempDir tmp;
    const fs::path root = tmp / "dev";
    fs::create_directories(root / "app/src/deep");
    artifact_folder(root / "app/node_modules", 2 * MB);
    artifact_folder(root / "lib/target", 3 * MB / 2);
    test::write_file(root / "tool/__pycache__/x.pyc", "0123456789");  // below 1 MB

    Activity activity;
    const auto findings = scan_directory(root, CLOCK, &activity);
    EXPECT_EQ(findings.size(), 2u);
    const Progress p = activity.snapshot();
    // Listed: the root, app, app/src, app/src/deep, lib, tool; artefacts are never entered.
    EXPECT_EQ(p.folders, 6u);
    EXPECT_EQ(p.artifacts, 3u);
    EXPECT_EQ(p.bytes, 2 * MB + 3 * MB / 2 + 10);

    Activity cancelled;
    cancelled.cancel();
    EXPECT_TRUE(scan_directory(root, CLOCK, &cancelled).empty());
    EXPECT_EQ(cancelled.snapshot().folders, 0u);
}

TEST(WalkCancel, StopsAWalkHeldUpByASlowGitAndEndsTheGit) {
    test::TempDir tmp;
    const fs::path root = tmp / "dev";
    fs::create_directories(root / "app/.git");  // found as a repository; the git is a fake
    artifact_folder(root / "app/target", 2 * MB);
    test::SlowGit git(60s);
    test::PathWithSlowGit on_path(git);

    auto activity = std::make_shared<Activity>();
    std::thread walk([&] { scan_directory(root, CLOCK, activity.get()); });
    Progress at_git;
    const bool reached_git = eventually([&] {
        at_git = activity->snapshot();
        return at_git.stage == Stage::Git && git.started_pid().has_value();
    });
    const auto cancelled_at = std::chrono::steady_clock::now();
    activity->cancel();
    walk.join();
    const auto took = std::chrono::steady_clock::now() - cancelled_at;
    ASSERT_TRUE(reached_git) << "the walk never ran git";

    EXPECT_EQ(at_git.where, fs::absolute(root / "app").lexically_normal().string());
    EXPECT_EQ(at_git.folders, 2u);
    EXPECT_EQ(at_git.artifacts, 1u);
    EXPECT_EQ(at_git.bytes, std::uint64_t{2} * MB);
    // Generous against load: without the cancel the walk would wait a minute for git. The
    // real figure (well under 300 ms) is measured by bench/cancel_bench.py.
    EXPECT_LT(took, 20s);
    EXPECT_TRUE(eventually([&] { return !test::process_alive(*git.started_pid()); }));
}

// A clock that cancels the activity the first time a move reads it: the move in hand must
// still complete, and nothing after it may start.
class CancellingClock final : public Clock {
  public:
    explicit CancellingClock(Activity& activity) : activity_(activity) {}
    TimePoint now() const override {
        activity_.cancel();
        return test::TEST_NOW;
    }

  private:
    Activity& activity_;
};

TEST(SweepCancel, FinishesTheFolderInHandThenStopsWithTheVaultConsistent) {
    test::TempDir tmp;
    const fs::path root = tmp / "projects";
    for (const char* rel : {"a/target", "b/target", "c/target"}) {
        artifact_folder(root / rel, 400 * MB);
        test::set_mtime(root / rel, test::days_before_now(40));
    }
    const auto findings = scan_directory(root, CLOCK);
    ASSERT_EQ(findings.size(), 3u);
    const auto vault = open_vault(MapEnvironment({{"HOME", (tmp / "home").string()}}));
    ASSERT_TRUE(vault.has_value()) << vault.error();

    Activity activity;
    const CancellingClock clock(activity);
    const ArtifactSweep sweep = sweep_artifacts(findings, *vault, clock, &activity);
    EXPECT_EQ(sweep.folders_moved, 1u);
    EXPECT_EQ(activity.snapshot().moved, 1u);
    EXPECT_EQ(activity.snapshot().stage, Stage::Moving);

    const auto manifest = load_manifest(vault->manifest_path);
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_TRUE(fs::exists(manifest[0].quarantine_path + "/blob.bin"));
    EXPECT_FALSE(fs::exists(manifest[0].original_path));
    int left = 0;
    for (const auto& f : findings)
        left += fs::exists(f.location) ? 1 : 0;
    EXPECT_EQ(left, 2);
    ASSERT_TRUE(restore_item(*vault, manifest[0].id).has_value());
}

}  // namespace
}  // namespace kuv
