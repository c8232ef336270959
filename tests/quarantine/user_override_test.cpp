// A login entry in a system folder is turned off for the user by an override in the user's own
// folder, recorded in the vault like a move; restoring takes the override away again, only while
// it is the one that was written.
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

// Each test runs once per row of this type, so a new way of turning an entry off is covered by
// adding a row. Both paths are joined to the fixture's items folder and must stay relative: with a
// leading slash, fs::path's operator/ would drop the items folder and the tests would write to the
// machine's own folders.
struct Kind {
    const char* name;
    UserOverride::Kind kind;
    const char* system;  // the file that stays, under items/
    const char* user;    // where the override goes, under items/
};

// In both rows the user path ends in the same file name as the system path, because autostart
// entries and units are overridden by name. The name "agent" is also spelled out in turn_off (the
// unit name) and in expect_override (the Name line), so renaming it here means changing those too.
const Kind KINDS[] = {
    {"hidden autostart entry", UserOverride::Kind::HiddenEntry, "xdg/autostart/agent.desktop",
     "config/autostart/agent.desktop"},
    {"masked unit", UserOverride::Kind::MaskLink, "etc/systemd/user/agent.service",
     "config/systemd/user/agent.service"},
};

struct OverrideFixture : VaultFixture {
    Kind kind;
    fs::path system;
    fs::path user;
    std::string system_before;

    // The base class has already made the items folder when these paths are built. The folder that
    // is to hold the override is not created here, so turning off has to make it. The snapshot is
    // taken after the system file is written and covers its whole folder, so an extra file beside
    // it shows up as well as a change to the file itself.
    explicit OverrideFixture(const Kind& k)
        : kind(k), system(items / k.system), user(items / k.user) {
        write_file(system, "[Desktop Entry]\nExec=/dev/shm/payload\n");
        system_before = tree_text(system.parent_path());
    }

    bool mask() const { return kind.kind == UserOverride::Kind::MaskLink; }

    // The file layer is a parameter so that the same call serves the plain runs, the runs with
    // something planted in the way and the child that dies at a given step. Only a mask passes a
    // unit name.
    Result<QuarantineEntry> turn_off(FileOps& ops) {
        return quarantine_override(vault, system, {kind.kind, user},
                                   {mask() ? "agent.service" : "", std::nullopt, std::nullopt},
                                   SECURITY_ITEM_TYPE, clock, ops);
    }

    // The override as KUV writes it.
    void expect_override() const {
        // The ASSERT checks in this helper leave only the helper; the calling test carries on
        // after a failure here.
        if (mask()) {
            ASSERT_TRUE(fs::is_symlink(user));
            EXPECT_EQ(fs::read_symlink(user), "/dev/null");
        } else {
            // symlink_status looks at the name itself, so a link that leads to a regular file does
            // not pass for the file.
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(user)));
            EXPECT_EQ(read_file(user),
                      "[Desktop Entry]\n"
                      "# Turned off for this user by KUV; restoring it from KUV's vault removes "
                      "this file.\nType=Application\nName=agent\nHidden=true\n");
        }
    }

    // The system file is never touched; nothing of an operation stays behind.
    void expect_clean() const {
        EXPECT_EQ(tree_text(system.parent_path()), system_before);
        if (fs::exists(vault.dir / ".journal")) {
            // An empty journal folder is fine; each entry still in it is reported as a failure of
            // its own, with its path.
            for (const auto& entry : fs::directory_iterator(vault.dir / ".journal"))
                ADD_FAILURE() << "left in the journal: " << entry.path();
        }
        if (fs::exists(user.parent_path())) {
            for (const auto& entry : fs::directory_iterator(user.parent_path()))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".kuv-")) << entry.path();
        }
    }
};

TEST(UserOverride, TurnsAnEntryOffForTheUserAndARestoreTurnsItBackOn) {
    for (const auto& kind : KINDS) {
        SCOPED_TRACE(kind.name);
        OverrideFixture f(kind);
        const auto entry = f.turn_off(real_file_ops());
        ASSERT_TRUE(entry) << entry.error();
        f.expect_override();
        f.expect_clean();

        // Listed as the system file that was turned off.
        const auto listed = list_vault(f.vault, real_file_ops());
        // The item is listed under the system file's path although that file never moved; the path
        // of the override appears only in the item's records, checked below.
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].original_path, f.system.string());
        EXPECT_EQ(listed[0].item_type, SECURITY_ITEM_TYPE);
        const auto records = read_item_records(f.vault, entry->id);
        ASSERT_TRUE(records);
        ASSERT_EQ(records->pieces.size(), 1u);
        EXPECT_EQ(records->pieces[0].kind, StoredPiece::Kind::Override);
        EXPECT_EQ(records->pieces[0].original_path, f.user.string());
        EXPECT_EQ(records->pieces[0].turned_off, f.system.string());

        // Undone only where it was.
        const auto elsewhere = restore_item(f.vault, entry->id, real_file_ops(), f.tmp / "x");
        // The refusal must leave the item as it was, since the restore that follows uses the same
        // id and has to succeed.
        ASSERT_FALSE(elsewhere);
        EXPECT_NE(elsewhere.error().find("only be undone where it was"), std::string::npos);

        const auto restored = restore_item(f.vault, entry->id);
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(*restored, f.system.string());
        // Asking about the name itself also catches a leftover link whose target does not exist.
        EXPECT_FALSE(fs::exists(fs::symlink_status(f.user)));
        EXPECT_TRUE(list_vault(f.vault, real_file_ops()).empty());
        EXPECT_EQ(vault_items(f.vault.dir), 0u);
        f.expect_clean();
    }
}

TEST(UserOverride, NothingIsWrittenOverWhatIsAlreadyAtTheOverridesPlace) {
    for (const auto& kind : KINDS) {
        SCOPED_TRACE(kind.name);
        // There before, or put there while the override was being written.
        for (const bool late : {false, true}) {
            SCOPED_TRACE(late ? "late" : "before");
            OverrideFixture f(kind);
            FaultyFileOps ops;
            if (late) {
                // The late case waits for the record that carries the "placed" list and plants the
                // user's file just before it is written. By then turning off is under way, so a
                // check made only at the start would miss the file; the override has to be put in
                // place in a way that refuses an existing name.
                ops.before_write = [&](const fs::path&, std::string_view bytes) {
                    if (bytes.find("\"placed\":[") != std::string_view::npos)
                        write_file(f.user, "the user's own");
                };
            } else {
                write_file(f.user, "the user's own");
            }
            const auto refused = f.turn_off(ops);
            ASSERT_FALSE(refused);
            // Both timings must end in the same error, with the user's file unchanged and no item
            // left in the vault.
            EXPECT_EQ(refused.error(), f.user.string() + ": File exists");
            EXPECT_EQ(read_file(f.user), "the user's own");
            EXPECT_TRUE(list_vault(f.vault, real_file_ops()).empty());
            EXPECT_EQ(vault_items(f.vault.dir), 0u);
            f.expect_clean();
        }
    }
}

TEST(UserOverride, ARestoreLeavesAnOverrideThatWasChangedAndDropsOneThatIsGone) {
    for (const auto& kind : KINDS) {
        SCOPED_TRACE(kind.name);
        OverrideFixture f(kind);
        const auto entry = f.turn_off(real_file_ops());
        ASSERT_TRUE(entry) << entry.error();
        // Changed in place, or replaced by something else of the same kind.
        fs::remove(f.user);
        // The replacement keeps the kind and differs only in what it says: a link that leads to
        // the system file instead of /dev/null, or an entry with Hidden=false. Comparing the kind
        // alone would take either for KUV's own override and delete it.
        if (f.mask()) {
            fs::create_symlink(f.system, f.user);
        } else {
            write_file(f.user, "[Desktop Entry]\nHidden=false\n");
        }
        const std::string changed = tree_text(f.user.parent_path());
        const auto refused = restore_item(f.vault, entry->id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), override_changed_text(f.user.string()));
        EXPECT_EQ(tree_text(f.user.parent_path()), changed);
        // The item stays listed after the refusal, so a later restore by the same id is still
        // possible.
        EXPECT_EQ(list_vault(f.vault, real_file_ops()).size(), 1u);

        // Taken away by hand: the entry is on again, and the vault lets the item go.
        fs::remove(f.user);
        ASSERT_TRUE(restore_item(f.vault, entry->id));
        EXPECT_TRUE(list_vault(f.vault, real_file_ops()).empty());
        f.expect_clean();
    }
}

TEST(UserOverride, TurningOffAndRestoringDieAtEveryStepAndAreEitherWholeOrUndone) {
    for (const auto& kind : KINDS) {
        int crashes = 0;
        // Each round lets the child die one disk change later, in a fresh fixture. If turning off
        // makes N changes, steps 1 to N crash and step N+1 finishes, which ends the loop. Only
        // calls that go through FaultyFileOps are counted as steps.
        for (int step = 1;; ++step) {
            SCOPED_TRACE(::testing::Message() << kind.name << ", turning off, step " << step);
            OverrideFixture f(kind);
            const auto ended = run_child(step, [&](FaultyFileOps& ops) { (void)f.turn_off(ops); });
            // The child's result is lost with its memory, so the outcome is read from the disk.
            // This listing is the only vault call between the crash and expect_clean, so whatever
            // the crash left half done has to be settled by it; swapping the two lines would check
            // the raw leftovers.
            const auto listed = list_vault(f.vault, real_file_ops());
            f.expect_clean();
            if (listed.empty()) {
                // An empty vault is allowed only after a crash, and then the override must be gone
                // too. A listed item must come with a complete override and be restorable.
                ASSERT_NE(ended, Ended::Finished);
                EXPECT_FALSE(fs::exists(fs::symlink_status(f.user)));
                EXPECT_EQ(vault_items(f.vault.dir), 0u);
            } else {
                ASSERT_EQ(listed.size(), 1u);
                f.expect_override();
                ASSERT_TRUE(restore_item(f.vault, listed[0].id));
                EXPECT_FALSE(fs::exists(fs::symlink_status(f.user)));
            }
            if (ended == Ended::Finished) break;
            ++crashes;
        }
        // At least four crashes must have been seen; otherwise the loop could end at once without
        // having tested an interruption.
        EXPECT_GT(crashes, 3);
    }
    for (const auto& kind : KINDS) {
        int crashes = 0;
        for (int step = 1;; ++step) {
            SCOPED_TRACE(::testing::Message() << kind.name << ", restoring, step " << step);
            OverrideFixture f(kind);
            const auto entry = f.turn_off(real_file_ops());
            ASSERT_TRUE(entry);
            const auto ended = run_child(
                step, [&](FaultyFileOps& ops) { (void)restore_item(f.vault, entry->id, ops); });
            const auto listed = list_vault(f.vault, real_file_ops());
            f.expect_clean();
            // The outcomes are mirrored when restoring: an empty vault means the override is gone,
            // whether or not the child finished, while an item still listed is allowed only after
            // a crash and must still have its whole override, so that a second restore works.
            if (listed.empty()) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(f.user)));
                EXPECT_EQ(vault_items(f.vault.dir), 0u);
            } else {
                ASSERT_NE(ended, Ended::Finished);
                f.expect_override();
                ASSERT_TRUE(restore_item(f.vault, entry->id));
                EXPECT_FALSE(fs::exists(fs::symlink_status(f.user)));
            }
            if (ended == Ended::Finished) break;
            ++crashes;
        }
        EXPECT_GT(crashes, 1);
    }
}

}  // namespace
}  // namespace kuv
