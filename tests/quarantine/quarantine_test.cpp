/*
 * Exercises quarantining and restoring against a real temporary folder, with no fault injected. A
 * typical test writes items, moves them into the vault, compares the returned entry with the
 * folder and the manifest on disk, then restores by id and checks the contents. The fixture
 * supplies the items folder, the vault, a home folder and a fixed clock, so ids and timestamps can
 * be written out literally. The calls share state through the vault folder and its manifest, which
 * is why a refused or failed call is also checked for what it left behind there.
 */
#include "core/quarantine/quarantine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/support/utf8.h"
#include "tests/quarantine/vault_fixture.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::VaultFixture;
using test::write_file;

// Runs a test body with the working folder changed, and changes it back.
class WorkingFolder {
  public:
    // The current folder is saved in the initialiser, before the body changes it. It belongs to
    // the whole process, so every relative path used during this object's life is affected.
    explicit WorkingFolder(const fs::path& dir) : saved_(fs::current_path()) {
        fs::current_path(dir);
    }
    // Declare the object after the fixture: locals are destroyed in reverse order, so the old
    // folder is back before the fixture's own cleanup runs.
    ~WorkingFolder() { fs::current_path(saved_); }

  private:
    fs::path saved_;
};

TEST(QuarantineItem, RoundTripsAFileAFolderTreeAndALink) {
    VaultFixture f;
    // A file.
    write_file(f.items / "notes.log", "twelve bytes");
    // A tree with a link inside that must stay a link.
    write_file(f.items / "node_modules" / "pkg" / "index.js", "module.exports = 1;\n");
    fs::create_directories(f.items / "node_modules" / "empty");
    fs::create_symlink("pkg/index.js", f.items / "node_modules" / "main.js");
    // A link itself, pointing at a file that must not move.
    write_file(f.items / "target.bin", std::string(5000, 'x'));
    // The link's text is an absolute path, so it reads the same from inside the vault as from its
    // original place.
    fs::create_symlink(f.items / "target.bin", f.items / "cache-link");

    struct Case {
        std::string name;
        std::uint64_t size;
    };
    // Expected sizes in bytes. The folder counts only index.js, whose text is 20 bytes with its
    // newline; the link inside adds nothing. A link quarantined by itself measures the length of
    // its target text, not the 5000 bytes it points at.
    const std::vector<Case> cases = {
        {"notes.log", 12},
        {"node_modules", 20},
        {"cache-link", (f.items / "target.bin").native().size()},
    };
    for (const auto& c : cases) {
        const auto original = f.items / c.name;
        const auto entry = quarantine_item(f.vault, original, "test_type", f.clock);
        ASSERT_TRUE(entry) << c.name << ": " << entry.error();
        const std::string id = "20250131_091502_" + c.name;
        EXPECT_EQ(*entry, (QuarantineEntry{id, original.string(), (f.vault.dir / id).string(),
                                           "2025-01-31T09:15:02+00:00", c.size, "test_type"}));
        // symlink_status looks at the link itself. A plain exists would follow cache-link and
        // answer for target.bin, which stays in place throughout.
        EXPECT_FALSE(fs::exists(fs::symlink_status(original))) << c.name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(f.vault.dir / id))) << c.name;
    }
    EXPECT_EQ(load_manifest(f.vault.manifest_path).size(), 3u);
    EXPECT_EQ(read_file(f.items / "target.bin").size(), 5000u);

    for (const auto& c : cases) {
        const auto restored = restore_item(f.vault, "20250131_091502_" + c.name);
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(*restored, (f.items / c.name).string());
    }
    EXPECT_EQ(read_file(f.items / "notes.log"), "twelve bytes");
    EXPECT_EQ(read_file(f.items / "node_modules" / "pkg" / "index.js"), "module.exports = 1;\n");
    EXPECT_TRUE(fs::is_directory(f.items / "node_modules" / "empty"));
    EXPECT_EQ(fs::read_symlink(f.items / "node_modules" / "main.js"), "pkg/index.js");
    EXPECT_EQ(fs::read_symlink(f.items / "cache-link"), f.items / "target.bin");
    // Restoring the last entry leaves a manifest with an empty list rather than deleting the file,
    // and the comparison also pins its exact layout.
    EXPECT_EQ(read_file(f.vault.manifest_path), "{\n  \"entries\": []\n}");
    EXPECT_EQ(test::vault_items(f.vault.dir), 0u);
    // is_empty throws on a missing path, so both bookkeeping folders must still be there, with no
    // record of the restored items left in them.
    EXPECT_TRUE(fs::is_empty(f.vault.dir / ".journal"));
    EXPECT_TRUE(fs::is_empty(f.vault.dir / ".info"));
}

// Two files of 524288 bytes give 1048576. Following big-link would add 3 MiB from outside the
// folder, and following loop, which leads from deep back up to cache, would count files again or
// never finish.
TEST(QuarantineItem, SizeCountsRegularFilesOnlyAndNeverFollowsLinks) {
    VaultFixture f;
    write_file(f.items / "cache" / "a.bin", std::string(524288, 'a'));
    write_file(f.items / "cache" / "deep" / "er" / "b.bin", std::string(524288, 'b'));
    write_file(f.items / "big.bin", std::string(3 * 1048576, 'c'));
    fs::create_symlink(f.items / "big.bin", f.items / "cache" / "big-link");
    fs::create_symlink("..", f.items / "cache" / "deep" / "loop");
    EXPECT_EQ(item_size(f.items / "cache"), 1048576u);
    const auto entry = quarantine_item(f.vault, f.items / "cache", CACHE_ITEM_TYPE, f.clock);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size_bytes, 1048576u);
    EXPECT_EQ(entry->item_type, "process_associated_cache");
}

TEST(QuarantineItem, TargetThatDoesNotExistIsRefused) {
    VaultFixture f;
    // Existence is judged through the link, so a link whose target is missing gets the same answer
    // as a path with nothing there.
    fs::create_symlink(f.items / "nowhere", f.items / "dangling");
    for (const auto& path : {f.items / "missing", f.items / "dangling"}) {
        const auto entry = quarantine_item(f.vault, path, CACHE_ITEM_TYPE, f.clock);
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error(), "Target path does not exist");
    }
    // The refusal comes before any bookkeeping, so not even an empty manifest is created.
    EXPECT_FALSE(fs::exists(f.vault.manifest_path));
}

TEST(QuarantineItem, RelativePathIsStoredAbsoluteAndRestoredThereFromAnyWorkingFolder) {
    VaultFixture f;
    write_file(f.items / "proj" / "target" / "out.o", "obj");
    // The optional lets the result outlive the inner scope, which must end before the checks so
    // that the relative path no longer resolves from the current folder.
    std::optional<Result<QuarantineEntry>> entry;
    {
        WorkingFolder in(f.items);
        entry = quarantine_item(f.vault, "proj/target", "rust_target", f.clock);
    }
    ASSERT_TRUE(*entry) << entry->error();
    EXPECT_EQ((*entry)->original_path, path_text(f.items / "proj" / "target"));
    EXPECT_EQ((*entry)->id, "20250131_091502_target");
    EXPECT_FALSE(fs::exists(f.items / "proj" / "target"));
    // remove deletes a folder only when it is empty, which proj is once target has moved out.
    fs::remove(f.items / "proj");  // restore makes missing parents again
    // With a different working folder, a path stored in relative form would restore to the wrong
    // place.
    WorkingFolder elsewhere(f.tmp.path());
    EXPECT_EQ(restore_item(f.vault, (*entry)->id), path_text(f.items / "proj" / "target"));
    EXPECT_EQ(read_file(f.items / "proj" / "target" / "out.o"), "obj");
}

TEST(QuarantineItem, SameNameWithinOneSecondGetsADistinctIdAndBothRestore) {
    VaultFixture f;
    for (const auto* project : {"a", "b", "c"})
        write_file(f.items / project / "node_modules" / "x", project);
    const auto first = quarantine_item(f.vault, f.items / "a" / "node_modules", "t", f.clock);
    const auto second = quarantine_item(f.vault, f.items / "b" / "node_modules", "t", f.clock);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, "20250131_091502_node_modules");
    // Ids carry the time only to the second, so an equal name under the fixed clock collides and
    // gets a suffix that starts at ~2. The timestamp field stays the same for both.
    EXPECT_EQ(second->id, "20250131_091502_node_modules~2");
    EXPECT_EQ(second->timestamp, first->timestamp);
    // A listed id whose vault copy was deleted by hand is still not reused.
    fs::remove_all(f.vault.dir / first->id);
    const auto third = quarantine_item(f.vault, f.items / "c" / "node_modules", "t", f.clock);
    ASSERT_TRUE(third);
    // The bare id is free on disk but still in the manifest, so both places count as taken.
    // Reusing it would give two entries one id, and a restore could not tell them apart.
    EXPECT_EQ(third->id, "20250131_091502_node_modules~3");

    ASSERT_TRUE(restore_item(f.vault, second->id));
    ASSERT_TRUE(restore_item(f.vault, third->id));
    EXPECT_EQ(read_file(f.items / "b" / "node_modules" / "x"), "b");
    EXPECT_EQ(read_file(f.items / "c" / "node_modules" / "x"), "c");
}

TEST(QuarantineItem, ItemsWithoutANameAndNotUtf8AreHandled) {
    VaultFixture f;
    write_file(f.items / "build" / "x", "1");
    // A trailing separator still names the folder.
    const auto entry = quarantine_item(f.vault, (f.items / "build").string() + "/", "t", f.clock);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->id, "20250131_091502_build");
    // The separator is dropped before the name is taken; otherwise the last path component would
    // be empty and the id would have no name in it.
    EXPECT_EQ(entry->original_path, (f.items / "build").string());

    // A name that is not UTF-8 could only come back under another name: it stays.
    const fs::path odd = f.items / "odd\xff";
    // The byte 0xff never occurs in valid UTF-8, so this name cannot be stored as text and read
    // back unchanged.
    write_file(odd, "keep");
    const auto refused = quarantine_item(f.vault, odd, "t", f.clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid or incomplete multibyte or wide character");
    EXPECT_EQ(read_file(odd), "keep");

    // A named pipe moves by rename and measures nothing.
    ASSERT_EQ(::mkfifo((f.items / "pipe").c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer appears, so measuring it must not
    // try to read it.
    const auto pipe = quarantine_item(f.vault, f.items / "pipe", "t", f.clock);
    ASSERT_TRUE(pipe) << pipe.error();
    EXPECT_EQ(pipe->size_bytes, 0u);
    ASSERT_TRUE(restore_item(f.vault, pipe->id));
    EXPECT_TRUE(fs::is_fifo(f.items / "pipe"));
}

TEST(QuarantineItem, RefusesTheVaultWhatHoldsItTheHomeAndTheRoot) {
    VaultFixture f;
    write_file(f.vault.dir / "20250101_000000_old", "an earlier item");
    fs::create_symlink(f.home, f.items / "home-link");
    fs::create_symlink(f.vault.dir, f.items / "vault-link");
    // The same few folders are reached by different spellings, so comparing path text alone would
    // not catch them all. The trailing dot after vault-link makes the path mean the folder behind
    // the link, whereas the bare link would be an item of its own.
    const std::vector<std::pair<fs::path, std::string>> refused = {
        {f.vault.dir, "vault folder"},
        {f.vault.dir / "20250101_000000_old", "inside the vault"},
        {f.vault.dir / "..", "the vault's parent by dot-dot"},
        {f.home / ".kuv", "the vault's parent"},
        {f.tmp.path(), "a folder above home"},
        {f.items / "vault-link" / ".", "through a link to the vault"},
        {f.home, "home"},
        {"/", "root"},
    };
    for (const auto& [path, why] : refused) {
        const auto entry = quarantine_item(f.vault, path, "t", f.clock);
        ASSERT_FALSE(entry) << why;
        // Only the start of the message is fixed here, leaving room for a different ending per
        // reason.
        EXPECT_TRUE(entry.error().starts_with("Cannot quarantine")) << why << ": " << entry.error();
        EXPECT_TRUE(fs::exists(path)) << why;
    }
    EXPECT_EQ(read_file(f.vault.dir / "20250101_000000_old"), "an earlier item");
    EXPECT_FALSE(fs::exists(f.vault.manifest_path));
    // A link to the home folder is only a link: moving it moves nothing else.
    ASSERT_TRUE(quarantine_item(f.vault, f.items / "home-link", "t", f.clock));
    // The vault lies below the home folder, so it would have vanished from this path if the link
    // had been followed and home itself moved.
    EXPECT_TRUE(fs::is_directory(f.vault.dir));
}

TEST(RestoreItem, RefusesWhenSomethingIsAtTheOriginalPathAgain) {
    VaultFixture f;
    write_file(f.items / "file.txt", "old");
    write_file(f.items / "dir" / "a", "old a");
    const auto file = quarantine_item(f.vault, f.items / "file.txt", "t", f.clock);
    const auto dir = quarantine_item(f.vault, f.items / "dir", "t", f.clock);
    ASSERT_TRUE(file && dir);
    write_file(f.items / "file.txt", "new");
    // Writing b creates dir again, so the restore meets a folder that holds other content.
    write_file(f.items / "dir" / "b", "new b");
    for (const auto& id : {file->id, dir->id}) {
        const auto restored = restore_item(f.vault, id);
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error(), "File exists");
    }
    EXPECT_EQ(read_file(f.items / "file.txt"), "new");
    // The old folder is not merged into the new one: a stays in the vault, and both entries stay
    // listed so a restore can be tried again once the path is free.
    EXPECT_FALSE(fs::exists(f.items / "dir" / "a"));
    EXPECT_EQ(read_file(f.vault.dir / file->id), "old");
    EXPECT_EQ(read_file(f.vault.dir / dir->id / "a"), "old a");
    EXPECT_EQ(load_manifest(f.vault.manifest_path).size(), 2u);
}

TEST(RestoreItem, UnknownRestoredAndVanishedItemsFailWithTheirMessages) {
    VaultFixture f;
    write_file(f.items / "a", "a");
    write_file(f.items / "b", "b");
    const auto a = quarantine_item(f.vault, f.items / "a", "t", f.clock);
    const auto b = quarantine_item(f.vault, f.items / "b", "t", f.clock);
    ASSERT_TRUE(a && b);
    // Ids must match a listed one exactly. Here are an empty id, a path leading upwards, a change
    // of case, and a real id with a slash after or before it.
    for (const std::string& id :
         std::vector<std::string>{"", "../a", "20250131_091502_A", a->id + "/", "/" + a->id}) {
        EXPECT_EQ(restore_item(f.vault, id).error(), "Quarantine ID not found") << id;
    }
    ASSERT_TRUE(restore_item(f.vault, a->id));
    // A successful restore drops the entry, so a second attempt looks the same as an id that never
    // existed.
    EXPECT_EQ(restore_item(f.vault, a->id).error(), "Quarantine ID not found");

    fs::remove(f.vault.dir / b->id);
    EXPECT_EQ(restore_item(f.vault, b->id).error(), "Quarantined files no longer exist on disk");
    const auto left = load_manifest(f.vault.manifest_path);
    ASSERT_EQ(left.size(), 1u);
    // The entry stays although its files are gone, so the failed restore loses no record of where
    // the item came from.
    EXPECT_EQ(left[0].id, b->id);
}

TEST(RestoreItem, KeepsTheOrderOfTheOtherEntries) {
    VaultFixture f;
    std::vector<std::string> ids;
    for (const auto* name : {"one", "two", "three"}) {
        write_file(f.items / name, name);
        ids.push_back(quarantine_item(f.vault, f.items / name, "t", f.clock)->id);
    }
    // Taking out the middle entry shows that the others keep their order, oldest first; removing
    // an end one would not reveal a swap with the last.
    ASSERT_TRUE(restore_item(f.vault, ids[1]));
    const auto left = load_manifest(f.vault.manifest_path);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, ids[0]);
    EXPECT_EQ(left[1].id, ids[2]);
}

TEST(UnreadableManifest, IsLeftAloneByRestoreAndSetAsideByTheNextQuarantine) {
    const std::vector<std::string> kinds = {"truncated", "folder"};
    for (const auto& kind : kinds) {
        VaultFixture f;
        const std::string bad = "{\"entries\": [{\"id\": \"2024";
        if (kind == "folder") {
            // Writing a file below the manifest path turns that path into a folder, which cannot
            // be read as a manifest at all.
            write_file(f.vault.manifest_path / "inside", bad);
        } else {
            write_file(f.vault.manifest_path, bad);
        }
        // Unreadable content loads as an empty list instead of an error, so the restore below
        // finds no entry and reports an unknown id.
        EXPECT_TRUE(load_manifest(f.vault.manifest_path).empty());
        EXPECT_EQ(restore_item(f.vault, "20240101_000000_x").error(), "Quarantine ID not found");

        write_file(f.items / "x", "x");
        ASSERT_TRUE(quarantine_item(f.vault, f.items / "x", "t", f.clock)) << kind;
        // The bad manifest is renamed with the clock's time before a new one is saved. Its content
        // survives byte for byte, whether it was a file or a folder.
        const auto aside = f.vault.dir / "manifest.json.unreadable-20250131_091502";
        if (kind == "folder") {
            EXPECT_EQ(read_file(aside / "inside"), bad);
        } else {
            EXPECT_EQ(read_file(aside), bad);
        }
        // The new manifest starts afresh and lists only x; nothing is salvaged from the one set
        // aside.
        EXPECT_EQ(load_manifest(f.vault.manifest_path).size(), 1u) << kind;
    }
}

}  // namespace
}  // namespace kuv
