// A login job moved into the vault with its enabling links and drop-in folder as one item, and
// put back piece by piece: links as links, files byte for byte, all or nothing.
#include <gtest/gtest.h>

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

// A user unit folder with an enabled service, the timer that starts it (enabled too) and the
// service's drop-in folder.
struct JobFixture : VaultFixture {
    fs::path units = items / "units";
    fs::path unit = units / "evil.service";
    std::vector<fs::path> companions{units / "default.target.wants/evil.service",
                                     units / "timers.target.wants/evil.timer",
                                     units / "evil.service.d"};
    std::string before;

    JobFixture() {
        write_file(unit, "[Service]\nExecStart=/dev/shm/payload\n");
        write_file(units / "evil.timer", "[Timer]\nOnBootSec=1\n");
        write_file(units / "evil.service.d/override.conf", "[Service]\nEnvironment=A=1\n");
        fs::create_directories(units / "default.target.wants");
        fs::create_directories(units / "timers.target.wants");
        fs::create_symlink("../evil.service", companions[0]);
        fs::create_symlink(units / "evil.timer", companions[1]);
        before = tree_text(units);
    }

    Result<QuarantineEntry> quarantine(FileOps& ops) {
        const auto judged = judge_item(units, "evil.service");
        EXPECT_TRUE(judged);
        return quarantine_pieces(vault, *judged, companions, {"evil.service", true, false},
                                 SECURITY_ITEM_TYPE, clock, ops);
    }

    // What stays of the folder once the job is gone: the timer file and empty link folders.
    std::string without_job() const {
        return "default.target.wants: dir\nevil.timer: file [Timer]\nOnBootSec=1\n\n"
               "timers.target.wants: dir\n";
    }

    // Links in the folder that lead nowhere.
    int dangling() const {
        int count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(units)) {
            std::error_code ec;
            if (entry.is_symlink() && !fs::exists(entry.path(), ec)) ++count;
        }
        return count;
    }

    // Nothing of an operation stays behind: no journal record, no copy beside a piece.
    void expect_no_leftovers() const {
        for (const auto& entry : fs::directory_iterator(vault.dir / ".journal"))
            ADD_FAILURE() << "left in the journal: " << entry.path();
        for (const auto& entry : fs::recursive_directory_iterator(units))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".kuv-")) << entry.path();
    }
};

TEST(JobPieces, MovesTheWholeFootprintAsOneItemAndRestoresEveryPieceAsItWas) {
    for (const bool cross_device : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "cross_device " << cross_device);
        JobFixture f;
        FaultyFileOps ops;
        ops.cross_device = cross_device;
        const auto entry = f.quarantine(ops);
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_EQ(tree_text(f.units), f.without_job());
        EXPECT_EQ(f.dangling(), 0);

        // One ordinary manifest entry, for the unit.
        const auto listed = list_vault(f.vault, ops);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].original_path, f.unit.string());
        EXPECT_EQ(listed[0].quarantine_path, (f.vault.dir / entry->id).string());
        EXPECT_EQ(listed[0].item_type, SECURITY_ITEM_TYPE);
        EXPECT_EQ(vault_items(f.vault.dir), 1u);

        // The item's own records name every piece.
        const auto records = read_item_records(f.vault, entry->id);
        ASSERT_TRUE(records);
        ASSERT_EQ(records->pieces.size(), 4u);
        using Kind = StoredPiece::Kind;
        const std::vector<std::tuple<std::string, Kind, std::string>> expected{
            {f.unit.string(), Kind::File, ""},
            {f.companions[0].string(), Kind::Link, "../evil.service"},
            {f.companions[1].string(), Kind::Link, (f.units / "evil.timer").string()},
            {f.companions[2].string(), Kind::Folder, ""}};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& piece = records->pieces[i];
            EXPECT_EQ(std::tie(piece.original_path, piece.kind, piece.link_target), expected[i]);
        }
        EXPECT_EQ(records->job.unit, "evil.service");
        EXPECT_EQ(records->job.enabled, true);
        EXPECT_EQ(records->job.active, false);

        const auto restored = restore_item(f.vault, entry->id, ops);
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(*restored, f.unit.string());
        EXPECT_EQ(tree_text(f.units), f.before);
        EXPECT_TRUE(fs::is_symlink(f.companions[0]));
        EXPECT_EQ(vault_items(f.vault.dir), 0u);
        EXPECT_TRUE(list_vault(f.vault, ops).empty());
        f.expect_no_leftovers();
    }
}

TEST(JobPieces, ARestoreWhosePlaceIsTakenNamesItAndMovesNothing) {
    JobFixture f;
    const auto entry = f.quarantine(real_file_ops());
    ASSERT_TRUE(entry);
    struct Case {
        fs::path taken;
        std::string error;
    };
    for (const auto& c :
         std::vector<Case>{{f.unit, "File exists"},
                           {f.companions[0], f.companions[0].string() + ": File exists"},
                           {f.companions[2], f.companions[2].string() + ": File exists"}}) {
        write_file(c.taken, "someone else's");
        const auto refused = restore_item(f.vault, entry->id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.error);
        EXPECT_EQ(read_file(c.taken), "someone else's");
        fs::remove(c.taken);
        EXPECT_EQ(tree_text(f.units), f.without_job());
        EXPECT_EQ(list_vault(f.vault, real_file_ops()).size(), 1u);
    }
    // Its pieces belong where they were, not in another folder.
    const auto elsewhere = restore_item(f.vault, entry->id, real_file_ops(), f.tmp / "other");
    ASSERT_FALSE(elsewhere);
    EXPECT_NE(elsewhere.error().find("only be restored where it was"), std::string::npos);

    ASSERT_TRUE(restore_item(f.vault, entry->id));
    EXPECT_EQ(tree_text(f.units), f.before);
}

TEST(JobPieces, AJobFileStoredAloneStillRestores) {
    // As items were stored before they had records: the file under its id, nothing else.
    JobFixture f;
    const auto entry = quarantine_item(f.vault, f.unit, SECURITY_ITEM_TYPE, f.clock);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(read_item_records(f.vault, entry->id));
    ASSERT_TRUE(restore_item(f.vault, entry->id));
    EXPECT_EQ(tree_text(f.units), f.before);
}

TEST(JobPieces, ACompanionGoneBeforeTheMoveIsLeftOut) {
    JobFixture f;
    fs::remove(f.companions[1]);
    const auto entry = f.quarantine(real_file_ops());
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(read_item_records(f.vault, entry->id)->pieces.size(), 3u);
    ASSERT_TRUE(restore_item(f.vault, entry->id));
    EXPECT_EQ(f.dangling(), 0);
    EXPECT_TRUE(fs::is_symlink(f.companions[0]));
}

TEST(JobPieces, MoveAndRestoreDieAtEveryStepAndAreEitherWholeOrUndone) {
    for (const bool cross_device : {false, true}) {
        int crashes = 0;
        for (int step = 1;; ++step) {
            SCOPED_TRACE(::testing::Message()
                         << "quarantine, cross_device " << cross_device << " step " << step);
            JobFixture f;
            const auto ended = run_child(step, [&](FaultyFileOps& ops) {
                ops.cross_device = cross_device;
                (void)f.quarantine(ops);
            });
            const auto listed = list_vault(f.vault, real_file_ops());
            f.expect_no_leftovers();
            if (listed.empty()) {
                ASSERT_NE(ended, Ended::Finished);
                EXPECT_EQ(tree_text(f.units), f.before);
                EXPECT_EQ(vault_items(f.vault.dir), 0u);
            } else {
                ASSERT_EQ(listed.size(), 1u);
                EXPECT_EQ(tree_text(f.units), f.without_job());
                ASSERT_TRUE(restore_item(f.vault, listed[0].id));
                EXPECT_EQ(tree_text(f.units), f.before);
            }
            if (ended == Ended::Finished) break;
            ++crashes;
        }
        EXPECT_GT(crashes, 5);
    }
    for (const bool cross_device : {false, true}) {
        int crashes = 0;
        for (int step = 1;; ++step) {
            SCOPED_TRACE(::testing::Message()
                         << "restore, cross_device " << cross_device << " step " << step);
            JobFixture f;
            const auto entry = f.quarantine(real_file_ops());
            ASSERT_TRUE(entry);
            const auto ended = run_child(step, [&](FaultyFileOps& ops) {
                ops.cross_device = cross_device;
                (void)restore_item(f.vault, entry->id, ops);
            });
            const auto listed = list_vault(f.vault, real_file_ops());
            f.expect_no_leftovers();
            if (listed.empty()) {
                EXPECT_EQ(tree_text(f.units), f.before);
                EXPECT_EQ(vault_items(f.vault.dir), 0u);
            } else {
                ASSERT_NE(ended, Ended::Finished);
                EXPECT_EQ(tree_text(f.units), f.without_job());
                ASSERT_TRUE(restore_item(f.vault, entry->id));
                EXPECT_EQ(tree_text(f.units), f.before);
            }
            if (ended == Ended::Finished) break;
            ++crashes;
        }
        EXPECT_GT(crashes, 3);
    }
}

}  // namespace
}  // namespace kuv
