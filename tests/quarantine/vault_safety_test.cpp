// What others may do to the vault and its items while KUV works: swap a folder for a link,
// plant links and pipes where the vault writes, hand it trees it cannot carry faithfully.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>

#include "core/quarantine/quarantine.h"
#include "core/support/utf8.h"
#include "tests/quarantine/vault_fixture.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileOps;
using test::read_file;
using test::vault_items;
using test::VaultFixture;
using test::write_file;

TEST(VaultSafety, FolderSwappedForALinkAfterTheCheckMovesNothing) {
    VaultFixture f;
    write_file(f.items / "proj" / "node_modules" / "x", "judged");
    write_file(f.items / "other" / "node_modules" / "precious", "not a target");
    // Just before the first write of the move, the project folder becomes a link to another.
    FaultyFileOps ops;
    ops.before_write = [&](const fs::path&, std::string_view) {
        // The hook runs before every write, so the renamed folder serves as the sign that the swap
        // is already done; a second rename would fail.
        if (fs::exists(f.items / "proj.real")) return;
        fs::rename(f.items / "proj", f.items / "proj.real");
        fs::create_directory_symlink(f.items / "other", f.items / "proj");
    };
    // The swap happens inside this call. From then on the same path leads through the link to
    // other/node_modules, so a move that trusted the path again would take the wrong folder.
    const auto entry =
        quarantine_item(f.vault, f.items / "proj" / "node_modules", "npm", f.clock, ops);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "Changed since it was judged, not moved");
    EXPECT_EQ(read_file(f.items / "other" / "node_modules" / "precious"), "not a target");
    EXPECT_EQ(read_file(f.items / "proj.real" / "node_modules" / "x"), "judged");
    EXPECT_EQ(vault_items(f.vault.dir), 0u);
    EXPECT_TRUE(list_vault(f.vault, real_file_ops()).empty());
}

TEST(VaultSafety, PlantedLinksAndPipesAreNeverFollowedNorWaitedOn) {
    VaultFixture f;
    write_file(f.items / "victim", "untouched");
    // A link where the next manifest is written: replaced, its target left alone.
    fs::create_symlink(f.items / "victim", f.vault.dir / "manifest.json.tmp");
    write_file(f.items / "a", "a");
    ASSERT_TRUE(quarantine_item(f.vault, f.items / "a", "t", f.clock));
    EXPECT_EQ(read_file(f.items / "victim"), "untouched");
    EXPECT_EQ(load_manifest(f.vault.manifest_path).size(), 1u);

    // A pipe or a link as the manifest: unreadable at once, never waited on, set aside whole.
    for (const auto* kind : {"pipe", "link"}) {
        // Removing the manifest also drops the entries it listed, which is why exactly one entry,
        // the item moved in this round, is expected further down.
        fs::remove(f.vault.manifest_path);
        if (std::string(kind) == "pipe") {
            ASSERT_EQ(::mkfifo(f.vault.manifest_path.c_str(), 0600), 0);
        } else {
            fs::create_symlink(f.items / "victim", f.vault.manifest_path);
        }
        // The read runs on a thread of its own so that one that blocks is reported after 20
        // seconds through the wait below.
        auto listed =
            std::async(std::launch::async, [&] { return read_manifest(f.vault.manifest_path); });
        ASSERT_EQ(listed.wait_for(std::chrono::seconds(20)), std::future_status::ready) << kind;
        const auto read = listed.get();
        EXPECT_EQ(read.state, ManifestRead::State::Unreadable) << kind;
        EXPECT_NE(read.problem.find("not a regular file"), std::string::npos) << read.problem;
        write_file(f.items / kind, kind);
        // An unreadable manifest must not stop a move: it is set aside under another name and a
        // new one is begun.
        ASSERT_TRUE(quarantine_item(f.vault, f.items / kind, "t", f.clock)) << kind;
        EXPECT_EQ(load_manifest(f.vault.manifest_path).size(), 1u) << kind;
        const auto status = vault_status(f.vault, real_file_ops());
        EXPECT_FALSE(status.set_aside.empty()) << kind;
        // What was set aside is removed, so that the next round's check cannot pass because of
        // this round's leftovers.
        for (const auto& name : status.set_aside)
            fs::remove(f.vault.dir / name);
    }
    EXPECT_EQ(read_file(f.items / "victim"), "untouched");
}

TEST(VaultSafety, TreesThatCannotBeCarriedAcrossAreNotMovedAtAll) {
    // One kind of tree that has to be refused. `plant` gets the root of a tree that already has a
    // folder "sub" and spoils it there; `error` is compared as the exact text.
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> plant;
        bool needs_non_root;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a named pipe",
         [](const fs::path& root) { ASSERT_EQ(::mkfifo((root / "sub" / "p").c_str(), 0600), 0); },
         false, "A named pipe, socket, device or junction cannot be copied to another file system"},
        {"an unreadable folder",
         [](const fs::path& root) { fs::permissions(root / "sub", fs::perms::none); }, true,
         "Permission denied"},
        {"a read-only folder",
         [](const fs::path& root) {
             // The files in this folder can be read, so a copy would succeed, but they could not
             // be deleted afterwards because that needs write permission on the folder. The move
             // must be refused before anything is taken away.
             fs::permissions(root / "sub", fs::perms::owner_read | fs::perms::owner_exec);
         },
         true, "Permission denied"},
    };
    for (const auto& c : cases) {
        if (c.needs_non_root && ::geteuid() == 0) continue;  // root may read and write anyway
        VaultFixture f;
        FaultyFileOps ops;
        // A plain rename would carry even a pipe along. Answering that the vault is on another
        // file system forces the move to copy, which is where these trees cause trouble.
        ops.cross_device = true;
        write_file(f.items / "tree" / "a", "a");
        write_file(f.items / "tree" / "sub" / "b", "b");
        c.plant(f.items / "tree");
        const auto entry = quarantine_item(f.vault, f.items / "tree", "t", f.clock, ops);
        // The permissions are given back before the first check, because an ASSERT that fails
        // leaves the test at once and the temp folder still has to be deleted. The file in "sub"
        // is also read below.
        fs::permissions(f.items / "tree" / "sub", fs::perms::owner_all);
        ASSERT_FALSE(entry) << c.what;
        EXPECT_EQ(entry.error(), c.error) << c.what;
        EXPECT_EQ(read_file(f.items / "tree" / "sub" / "b"), "b") << c.what;
        EXPECT_EQ(vault_items(f.vault.dir), 0u) << c.what;
        EXPECT_TRUE(fs::is_empty(f.vault.dir / ".journal")) << c.what;
        EXPECT_TRUE(load_manifest(f.vault.manifest_path).empty()) << c.what;
    }
}

TEST(VaultSafety, CopiesKeepHardLinksHolesModesAndTimes) {
    VaultFixture f;
    FaultyFileOps ops;
    ops.cross_device = true;
    const fs::path tree = f.items / "tree";
    write_file(tree / "one", "linked");
    fs::create_directories(tree / "sub");
    fs::create_hard_link(tree / "one", tree / "sub" / "two");
    // 8 MiB with 4 KiB of data in the middle.
    {
        const int fd = ::open((tree / "sparse").c_str(), O_WRONLY | O_CREAT, 0640);
        ASSERT_GE(fd, 0);
        // The data lies from 4194304 to 4198400; ftruncate then extends the file to 8388608 bytes
        // without storing anything, so both sides of the data are holes.
        ASSERT_EQ(::pwrite(fd, std::string(4096, 's').data(), 4096, 4 << 20), 4096);
        ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
        ::close(fd);
    }
    struct stat before {};
    ASSERT_EQ(::stat((tree / "sparse").c_str(), &before), 0);
    // st_blocks counts units of 512 bytes, so a file stored in full would take 16384 of them. If
    // it already does, the file system keeps no holes and there is nothing to compare.
    if (before.st_blocks * 512 >= 8 << 20) GTEST_SKIP() << "the temp folder keeps no holes";
    // The times are set after the last write, since writing would change them again.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (tree / "sparse").c_str(), times, 0);

    const auto entry = quarantine_item(f.vault, tree, "t", f.clock, ops);
    ASSERT_TRUE(entry) << entry.error();
    ASSERT_TRUE(restore_item(f.vault, entry->id, ops));  // copied both ways
    EXPECT_EQ(fs::hard_link_count(tree / "one"), 2u);
    struct stat one {
    }, two{}, after{};
    ASSERT_EQ(::stat((tree / "one").c_str(), &one), 0);
    ASSERT_EQ(::stat((tree / "sub" / "two").c_str(), &two), 0);
    // Two names with the same inode are one file. Had each name been copied by itself, the
    // contents would match but the link would be lost.
    EXPECT_EQ(one.st_ino, two.st_ino);
    ASSERT_EQ(::stat((tree / "sparse").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, 8 << 20);
    // The file must take up no more room than before, which shows that the holes were not filled
    // with stored zeros on either copy.
    EXPECT_LE(after.st_blocks, before.st_blocks);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(read_file(tree / "sparse").substr(4 << 20, 4096), std::string(4096, 's'));
}

TEST(VaultSafety, LongNamesGetShortUniqueIdsAndRestore) {
    VaultFixture f;
    // With its ending a name is 246 bytes long. Most file systems allow 255, and the 16 characters
    // of date and time in front would make 262, so the name has to be shortened in the id. The two
    // names differ only after byte 240, so cutting alone would give both the same id under this
    // fixed clock.
    const std::string stem(240, 'n');
    // Two names of the file system's longest kind that differ only at the end, and one in
    // characters of several bytes.
    std::vector<std::string> long_names;
    for (const auto& n : {stem + "-first", stem + "-other"})
        long_names.push_back(n);
    std::string accented;
    for (int i = 0; i < 120; ++i)
        accented += "\xc3\xa9";  // é, two bytes each
    long_names.push_back(accented);
    std::set<std::string> ids;
    for (const auto& name : long_names) {
        write_file(f.items / name, name);
        const auto entry = quarantine_item(f.vault, f.items / name, "t", f.clock);
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_LE(entry->id.size(), 200u);
        // A cut made by counting bytes could fall between the two bytes of an accented letter and
        // leave invalid text.
        EXPECT_TRUE(is_valid_utf8(entry->id)) << entry->id;
        EXPECT_TRUE(entry->id.starts_with("20250131_091502_")) << entry->id;
        ids.insert(entry->id);
    }
    EXPECT_EQ(ids.size(), 3u);
    for (const auto& id : ids)
        ASSERT_TRUE(restore_item(f.vault, id));
    // Although the ids are shortened, each item must return under its full name; the name is also
    // the file's content, so a mix-up would show.
    for (const auto& name : long_names)
        EXPECT_EQ(read_file(f.items / name), name);
}

}  // namespace
}  // namespace kuv
