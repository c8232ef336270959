// A process that dies at any step of a move into or out of the vault: the child stops before
// its Nth change to the disk, for every N, and the next access must leave every byte either at
// its source or in a listed, whole vault item.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "core/quarantine/quarantine.h"
#include "tests/quarantine/vault_fixture.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::Ended;
using test::FaultyFileOps;
using test::read_file;
using test::run_child;
using test::tree_text;
using test::vault_items;
using test::VaultFixture;
using test::write_file;

// A folder with files, a hard-linked pair, a link and an empty folder.
void make_linked_tree(const fs::path& root) {
    write_file(root / "a.txt", "alpha");
    write_file(root / "sub" / "b.txt", std::string(5000, 'b'));
    write_file(root / "sub" / "deep" / "c.txt", "gamma");
    fs::create_hard_link(root / "a.txt", root / "sub" / "a-again.txt");
    fs::create_directories(root / "empty");
    fs::create_symlink("sub/b.txt", root / "link");
}

// Nothing of an operation may stay behind once the next access is done.
void expect_no_leftovers(const VaultFixture& f) {
    for (const auto& entry : fs::directory_iterator(f.vault.dir / ".journal")) {
        ADD_FAILURE() << "left in the journal: " << entry.path();
    }
    for (const auto& entry : fs::directory_iterator(f.items)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kuv-restore")) << entry.path();
    }
}

TEST(CrashRecovery, QuarantineDiesAtEveryStepSameOrAcrossFileSystems) {
    for (const bool cross_device : {false, true}) {
        int crashes = 0;
        for (int step = 1;; ++step) {
            SCOPED_TRACE(::testing::Message()
                         << "cross_device " << cross_device << " step " << step);
            VaultFixture f;
            make_linked_tree(f.items / "tree");
            const std::string original = tree_text(f.items / "tree");
            const auto ended = run_child(step, [&](FaultyFileOps& ops) {
                ops.cross_device = cross_device;
                (void)quarantine_item(f.vault, f.items / "tree", "t", f.clock, ops);
            });

            // The next access completes or rolls back.
            const auto listed = list_vault(f.vault, real_file_ops());
            expect_no_leftovers(f);
            if (listed.empty()) {
                ASSERT_NE(ended, Ended::Finished);
                EXPECT_EQ(tree_text(f.items / "tree"), original);
                EXPECT_EQ(vault_items(f.vault.dir), 0u);
            } else {
                ASSERT_EQ(listed.size(), 1u);
                EXPECT_FALSE(fs::exists(fs::symlink_status(f.items / "tree")));
                EXPECT_EQ(vault_items(f.vault.dir), 1u);
                EXPECT_EQ(tree_text(f.vault.dir / listed[0].id), original);
                // Whole: it restores and keeps its hard links.
                ASSERT_TRUE(restore_item(f.vault, listed[0].id));
                EXPECT_EQ(tree_text(f.items / "tree"), original);
                EXPECT_EQ(fs::hard_link_count(f.items / "tree" / "a.txt"), 2u);
            }
            if (ended == Ended::Finished) break;
            ++crashes;
        }
        EXPECT_GT(crashes, 3);
    }
}

TEST(CrashRecovery, RestoreAcrossFileSystemsDiesAtEveryStep) {
    int crashes = 0;
    for (int step = 1;; ++step) {
        SCOPED_TRACE(::testing::Message() << "step " << step);
        VaultFixture f;
        make_linked_tree(f.items / "tree");
        const std::string original = tree_text(f.items / "tree");
        const auto entry = quarantine_item(f.vault, f.items / "tree", "t", f.clock);
        ASSERT_TRUE(entry);
        const auto ended = run_child(step, [&](FaultyFileOps& ops) {
            ops.cross_device = true;
            (void)restore_item(f.vault, entry->id, ops);
        });

        const auto listed = list_vault(f.vault, real_file_ops());
        expect_no_leftovers(f);
        if (listed.empty()) {
            // Restored: whole at the original path, nothing left in the vault.
            EXPECT_EQ(tree_text(f.items / "tree"), original);
            EXPECT_EQ(vault_items(f.vault.dir), 0u);
        } else {
            // Not restored: no partial folder at the original path; the listed copy is whole.
            ASSERT_NE(ended, Ended::Finished);
            EXPECT_FALSE(fs::exists(fs::symlink_status(f.items / "tree")));
            EXPECT_EQ(tree_text(f.vault.dir / entry->id), original);
            ASSERT_TRUE(restore_item(f.vault, entry->id));
            EXPECT_EQ(tree_text(f.items / "tree"), original);
        }
        if (ended == Ended::Finished) break;
        ++crashes;
    }
    EXPECT_GT(crashes, 3);
}

TEST(CrashRecovery, PurgeDiesAtEveryStepAndIsFinishedLater) {
    for (int step = 1;; ++step) {
        SCOPED_TRACE(::testing::Message() << "step " << step);
        VaultFixture f;
        make_linked_tree(f.items / "tree");
        write_file(f.items / "keep", "keep");
        const std::string original = tree_text(f.items / "tree");
        const auto doomed = quarantine_item(f.vault, f.items / "tree", "t", f.clock);
        const auto kept = quarantine_item(f.vault, f.items / "keep", "t", f.clock);
        ASSERT_TRUE(doomed && kept);
        const auto ended = run_child(
            step, [&](FaultyFileOps& ops) { (void)purge_items(f.vault, {doomed->id}, ops); });

        const auto listed = list_vault(f.vault, real_file_ops());
        expect_no_leftovers(f);
        // Either untouched and whole, or gone for good; the other item is never touched.
        if (listed.size() == 2) {
            EXPECT_EQ(tree_text(f.vault.dir / doomed->id), original);
            ASSERT_TRUE(restore_item(f.vault, doomed->id));
        } else {
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_FALSE(fs::exists(fs::symlink_status(f.vault.dir / doomed->id)));
        }
        EXPECT_EQ(read_file(f.vault.dir / kept->id), "keep");
        if (ended == Ended::Finished) break;
    }
}

}  // namespace
}  // namespace kuv
