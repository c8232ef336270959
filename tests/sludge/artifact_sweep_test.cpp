#include <gtest/gtest.h>

#include "core/quarantine/manifest.h"
#include "core/quarantine/quarantine.h"
#include "core/support/environment.h"
#include "core/telemetry/sludge/artifact_sweep.h"
#include "tests/sludge/sludge_fixture.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::artifact_folder;

using test::CLOCK;
using test::MB;

TEST(SweepArtifacts, MovesReclaimableFoldersIntoTheVaultAndTheyRestore) {
    test::TempDir tmp;
    const fs::path root = tmp / "projects";
    const auto folder = [&](const fs::path& rel, std::uint64_t bytes, double age_days) {
        artifact_folder(root / rel, bytes);
        test::set_mtime(root / rel, test::days_before_now(age_days));
    };
    folder("old/target", 400 * MB, 40);
    folder("vanishing/node_modules", 400 * MB, 40);
    folder(std::string("caf\xe9/target"), 350 * MB, 40);  // name that is not UTF-8
    folder("new/target", 400 * MB, 2);                    // recently modified: kept
    folder("small/target", 2 * MB, 40);                   // not big: kept
    // Look-alike of the non-UTF-8 folder's display path: must not be touched.
    folder("caf\xef\xbf\xbd/target", 400 * MB, 1);

    const auto findings = scan_directory(root, CLOCK);
    ASSERT_EQ(findings.size(), 6u);
    fs::rename(root / "vanishing", tmp / "gone");

    const auto vault = open_vault(MapEnvironment({{"HOME", (tmp / "home").string()}}));
    ASSERT_TRUE(vault.has_value()) << vault.error();
    const ArtifactSweep sweep = sweep_artifacts(findings, *vault, CLOCK);
    // The vault takes only names it can record as text, so the non-UTF-8 folder is a failed
    // move: skipped, not counted, and its look-alike is not moved in its place.
    EXPECT_EQ(sweep.folders_moved, 1u);
    EXPECT_EQ(sweep.bytes_reclaimed, 400 * MB);

    EXPECT_FALSE(fs::exists(root / "old/target"));
    for (const char* kept :
         {"new/target", "small/target", "caf\xe9/target", "caf\xef\xbf\xbd/target"})
        EXPECT_TRUE(fs::exists(root / kept)) << kept;

    const auto manifest = load_manifest(vault->manifest_path);
    ASSERT_EQ(manifest.size(), 1u);
    const auto& old_entry = manifest[0];
    EXPECT_EQ(old_entry.original_path, (root / "old/target").string());
    EXPECT_EQ(old_entry.item_type, "cargo_target");
    EXPECT_EQ(old_entry.size_bytes, 400 * MB);

    // A second sweep of the same place finds nothing left to reclaim.
    const ArtifactSweep again = sweep_artifacts(scan_directory(root, CLOCK), *vault, CLOCK);
    EXPECT_EQ(again.folders_moved, 0u);
    EXPECT_EQ(again.bytes_reclaimed, 0u);

    const auto restored = restore_item(*vault, old_entry.id);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(*restored, (root / "old/target").string());
    EXPECT_EQ(fs::file_size(root / "old/target/blob.bin"), 400 * MB);
}

}  // namespace
}  // namespace kuv
