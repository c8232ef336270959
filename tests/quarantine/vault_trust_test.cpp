// What the vault reads back (manifest, records, ids, a "to" folder) may have been written by
// someone else; and a move to another file system has a writer in the folder it empties.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/quarantine/quarantine.h"
#include "core/support/utf8.h"
#include "tests/quarantine/vault_fixture.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileOps;
using test::read_file;
using test::TempDir;
using test::VaultFixture;
using test::write_file;

// Rewrites the one listed entry with `edit` applied.
void edit_entry(const Vault& vault, const std::function<void(QuarantineEntry&)>& edit) {
    // An ASSERT in this helper returns only from the helper, so a failed load or save is recorded
    // and the calling test still goes on. Exactly one entry is required because the edit is
    // applied to the front one.
    auto entries = load_manifest(vault.manifest_path);
    ASSERT_EQ(entries.size(), 1u);
    edit(entries.front());
    ASSERT_TRUE(save_manifest(vault.manifest_path, entries));
}

TEST(VaultTrust, AnItemIsFoundByItsIdNeverByTheListedPath) {
    VaultFixture f;
    write_file(f.items / "cache" / "f", "mine");
    write_file(f.tmp / "outside" / "secret", "not the vault's");
    const auto entry = quarantine_item(f.vault, f.items / "cache", "t", f.clock);
    ASSERT_TRUE(entry);
    // Only the listed path is changed; the id stays right. A restore that trusted the path would
    // move the outside file, so both files are read back afterwards.
    edit_entry(f.vault, [&](QuarantineEntry& e) {
        e.quarantine_path = path_text(f.tmp / "outside" / "secret");
    });
    const auto restored = restore_item(f.vault, entry->id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(read_file(f.items / "cache" / "f"), "mine");
    EXPECT_EQ(read_file(f.tmp / "outside" / "secret"), "not the vault's");
}

TEST(VaultTrust, IdsThatLeaveTheVaultFolderAreRefused) {
    VaultFixture f;
    write_file(f.items / "a", "a");
    ASSERT_TRUE(quarantine_item(f.vault, f.items / "a", "t", f.clock));
    write_file(f.tmp / "outside" / "victim", "stays");
    write_file(f.tmp / "outside" / "victim.json", "stays too");
    // Three steps up from .kuv/quarantine under home lead to the folder that holds home, so
    // joining this id to the vault folder would leave the vault.
    const std::string escape = "../../../outside/victim";
    // The explicit length 3 keeps the zero byte inside the string; without it the id would end at
    // "a". The last two ids stay inside the vault folder but name its own files, not an item.
    for (const std::string& id :
         {escape, std::string(".."), std::string("a/b"), std::string("a\\b"),
          std::string("a\0b", 3), std::string(".journal"), std::string("manifest.json")}) {
        SCOPED_TRACE(id);
        // The bad id is written into the manifest first, so it is a listed id that gets refused,
        // not merely one that nobody knows.
        edit_entry(f.vault, [&](QuarantineEntry& e) { e.id = id; });
        const auto restored = restore_item(f.vault, id);
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error(), ID_NOT_FOUND_ERROR);
        const auto purged = purge_items(f.vault, {id}, real_file_ops());
        ASSERT_EQ(purged.size(), 1u);
        EXPECT_EQ(purged[0].error, ID_NOT_FOUND_ERROR);
        // A refused purge must keep the entry, and the next round's edit needs exactly one entry
        // to rewrite.
        EXPECT_EQ(load_manifest(f.vault.manifest_path).size(), 1u);
    }
    EXPECT_EQ(read_file(f.tmp / "outside" / "victim"), "stays");
    EXPECT_EQ(read_file(f.tmp / "outside" / "victim.json"), "stays too");
    // A temporary file here would show that a record write had begun beside the victim, even if
    // the record itself was never replaced.
    EXPECT_FALSE(fs::exists(f.tmp / "outside" / "victim.json.tmp"));
}

TEST(VaultTrust, PlantedLinksForTheRecordFoldersAreNeverFollowed) {
    // The two folders end differently: a link at .journal stops the move itself, while a link at
    // .info lets quarantine and restore succeed and is reported by recovery.
    for (const char* folder : {".info", ".journal"}) {
        SCOPED_TRACE(folder);
        VaultFixture f;
        const fs::path elsewhere = f.tmp / "elsewhere";
        write_file(elsewhere / "keep.json", "someone's");
        // The link is planted before the first move of this vault, so the name is already taken
        // when the vault needs the folder.
        fs::create_directory_symlink(elsewhere, f.vault.dir / folder);
        write_file(f.items / "a", "a");
        const auto entry = quarantine_item(f.vault, f.items / "a", "t", f.clock);
        if (std::string(folder) == ".journal") {
            // Without a journal of its own a move could not be made safe: it is not made.
            ASSERT_FALSE(entry);
            EXPECT_NE(entry.error().find(".journal in the vault"), std::string::npos)
                << entry.error();
            EXPECT_EQ(read_file(f.items / "a"), "a");
        } else {
            ASSERT_TRUE(entry) << entry.error();
            ASSERT_TRUE(restore_item(f.vault, entry->id));
            const auto recovered = recover_vault(f.vault, f.clock, real_file_ops());
            ASSERT_FALSE(recovered);
            EXPECT_NE(recovered.error().find(".info in the vault"), std::string::npos);
        }
        // The list of names shows files added through the link, and the content check below shows
        // an overwrite of the one that was there.
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(elsewhere))
            names.insert(e.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{"keep.json"});
        EXPECT_EQ(read_file(elsewhere / "keep.json"), "someone's");
    }
}

TEST(VaultTrust, AManifestOfAnotherUserIsNotBelieved) {
    // Root can read the file whatever its mode bits say, so after the chown the Unreadable state
    // comes from the ownership check and not from a failed open.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the manifest to another user";
    VaultFixture f;
    write_file(f.items / "a", "a");
    ASSERT_TRUE(quarantine_item(f.vault, f.items / "a", "t", f.clock));
    ASSERT_EQ(::chown(f.vault.manifest_path.c_str(), 65534, 65534), 0);
    const auto read = read_manifest(f.vault.manifest_path);
    EXPECT_EQ(read.state, ManifestRead::State::Unreadable);
    EXPECT_EQ(read.problem, "it belongs to another user");
}

TEST(VaultTrust, RestoreTakesOnlyAnAbsoluteFolderOutsideTheVault) {
    VaultFixture f;
    write_file(f.items / "cache" / "f", "x");
    const auto entry = quarantine_item(f.vault, f.items / "cache", "t", f.clock);
    ASSERT_TRUE(entry);
    write_file(f.tmp / "a-file", "");
    // An empty path is an error of its own and does not mean "back to the original place", which
    // is what leaving the argument out does. The path with "." in it is never created here, yet it
    // still counts as inside the vault.
    const struct {
        fs::path to;
        std::string error;
    } cases[] = {
        {"", "The folder to restore into (\"to\") is empty"},
        {"relative/dir", "The folder to restore into (\"to\") must be an absolute path"},
        {f.vault.dir, "Cannot restore into the vault folder or a folder inside it"},
        {f.vault.dir / ".journal", "Cannot restore into the vault folder or a folder inside it"},
        {f.home / ".kuv" / "quarantine" / "." / "x",
         "Cannot restore into the vault folder or a folder inside it"},
        {f.tmp / "a-file", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to.string());
        const auto restored = restore_item(f.vault, entry->id, real_file_ops(), c.to);
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error(), c.error);
        // Each refusal has to come before anything is moved, because the next case restores the
        // same entry again.
        EXPECT_EQ(list_vault(f.vault, real_file_ops()).size(), 1u);
        EXPECT_EQ(read_file(f.vault.dir / entry->id / "f"), "x");
    }
    // And a manifest whose original path points into the vault is refused the same way.
    edit_entry(f.vault, [&](QuarantineEntry& e) {
        e.original_path = path_text(f.vault.dir / ".journal" / "cache");
    });
    // With no folder given, the destination comes from the manifest, so the edited original path
    // has to pass the same check as a folder named by the caller.
    const auto restored = restore_item(f.vault, entry->id);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), "Cannot restore into the vault folder or a folder inside it");
}

TEST(VaultTrust, ARelativePathIsStoredAbsolute) {
    VaultFixture f;
    write_file(f.items / "p" / "node_modules" / "x", "x");
    // The working folder belongs to the whole process. It is put back before the first ASSERT,
    // since an early return would leave later tests in a folder that is about to be deleted.
    const fs::path before = fs::current_path();
    fs::current_path(f.items / "p");
    // The leading "./" and the trailing slash must both be gone from the stored path, which is
    // compared below with the plain items/p/node_modules.
    const auto entry = quarantine_item(f.vault, "./node_modules/", "npm", f.clock);
    fs::current_path(f.items);  // restoring from elsewhere still puts it back where it was
    // A failed move is turned into a failed restore here instead of being dereferenced, so control
    // still reaches the line that puts the working folder back.
    const auto restored = entry ? restore_item(f.vault, entry->id) : fail(entry.error());
    fs::current_path(before);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->original_path, path_text(f.items / "p" / "node_modules"));
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(read_file(f.items / "p" / "node_modules" / "x"), "x");
}

TEST(VaultTrust, AFolderSwappedAboveTheItemDuringACopyEndsAsChangedNotMoved) {
    VaultFixture f;
    write_file(f.items / "proj" / "node_modules" / "a", "judged");
    write_file(f.items / "proj" / "node_modules" / "b", "judged too");
    write_file(f.items / "other" / "node_modules" / "precious", "not a target");
    // Once the first file is copied, the project folder becomes a link to another.
    struct SwapDuringCopy : FaultyFileOps {
        std::function<void()> swap;
        // The real copy is done first and the swap after it, so the change lands between two steps
        // of the move. Exchanging the hook for null before calling it makes it run once, however
        // many ranges are copied.
        std::error_code copy_range(int from, int to, std::int64_t offset,
                                   std::uint64_t length) override {
            const auto ec = FaultyFileOps::copy_range(from, to, offset, length);
            if (swap) std::exchange(swap, nullptr)();
            return ec;
        }
    } ops;
    // The source and the vault share one temp folder, so the move has to be made to act as if it
    // crossed file systems; otherwise the copy hook might never be reached.
    ops.cross_device = true;
    bool swapped = false;
    ops.swap = [&] {
        swapped = true;
        // From here on items/proj/node_modules leads to other/node_modules. Deleting the source by
        // its path after the copy would therefore delete "precious" instead of the files that were
        // copied.
        fs::rename(f.items / "proj", f.items / "proj.real");
        fs::create_directory_symlink(f.items / "other", f.items / "proj");
    };
    const auto entry =
        quarantine_item(f.vault, f.items / "proj" / "node_modules", "npm", f.clock, ops);
    // Without this check the test could pass for another reason, with the swap never having
    // happened.
    ASSERT_TRUE(swapped);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "Changed since it was judged, not moved");
    EXPECT_EQ(read_file(f.items / "proj.real" / "node_modules" / "a"), "judged");
    EXPECT_EQ(read_file(f.items / "proj.real" / "node_modules" / "b"), "judged too");
    EXPECT_EQ(read_file(f.items / "other" / "node_modules" / "precious"), "not a target");
    // The abandoned move must take back its partial copy: no item, no manifest entry and no
    // journal file may remain.
    EXPECT_EQ(test::vault_items(f.vault.dir), 0u);
    EXPECT_TRUE(list_vault(f.vault, ops).empty());
    for (const auto& e : fs::directory_iterator(f.vault.dir / ".journal"))
        ADD_FAILURE() << "left in the journal: " << e.path();
}

// A tmpfs mounted at `at`, unmounted at the end; skipped where mounting is not allowed.
class Mount {
  public:
    explicit Mount(const fs::path& at) : at_(at) {
        fs::create_directories(at);
        ok_ = ::mount("kuv-test", at.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    // Unmounts only what this object mounted. MNT_DETACH works even while something in the mount
    // is still open. Declare a Mount after the fixture: locals are destroyed in reverse order, so
    // the mount is gone before the temp folder is removed.
    ~Mount() {
        if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }

  private:
    fs::path at_;
    bool ok_ = false;
};

TEST(VaultTrust, AnotherFileSystemInsideAnItemIsNeverMovedNorPurgedThrough) {
    VaultFixture f;
    write_file(f.items / "cache" / "own", "own");
    {
        // The inner scope ends this mount before the second half. The mount point stays behind as
        // an ordinary empty folder, so the same item can then be moved and takes "mnt" into the
        // vault with it.
        Mount mount(f.items / "cache" / "mnt");
        if (!mount.ok()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
        write_file(f.items / "cache" / "mnt" / "theirs", "theirs");
        const auto entry = quarantine_item(f.vault, f.items / "cache", "t", f.clock);
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error(), "Another file system is mounted inside it");
        EXPECT_EQ(read_file(f.items / "cache" / "mnt" / "theirs"), "theirs");
    }
    // Mounted inside once the item is in the vault: the purge stops before it deletes anything.
    const auto entry = quarantine_item(f.vault, f.items / "cache", "t", f.clock);
    ASSERT_TRUE(entry) << entry.error();
    Mount mount(f.vault.dir / entry->id / "mnt");
    // An ASSERT and not a skip: the first mount worked, so a failure here is not a matter of
    // permission.
    ASSERT_TRUE(mount.ok());
    write_file(f.vault.dir / entry->id / "mnt" / "theirs", "theirs");
    const auto purged = purge_items(f.vault, {entry->id}, real_file_ops());
    ASSERT_EQ(purged.size(), 1u);
    EXPECT_EQ(purged[0].error, "Another file system is mounted inside it");
    EXPECT_EQ(read_file(f.vault.dir / entry->id / "mnt" / "theirs"), "theirs");
    EXPECT_EQ(read_file(f.vault.dir / entry->id / "own"), "own");
    // The entry stays listed after the failed purge, so the item does not become a folder that the
    // manifest no longer knows.
    EXPECT_EQ(list_vault(f.vault, real_file_ops()).size(), 1u);
}

// ---- Moves to a real second file system while a real process writes into the item ----

// A folder on another file system than the temp folder, or nothing.
std::optional<fs::path> other_file_system(const fs::path& than) {
    struct stat a {};
    struct stat b {};
    // Both stat calls come first, so the device numbers are compared only once they are filled in.
    // Equal devices mean a plain rename would do, and the copying move would go untested.
    if (::stat("/dev/shm", &a) != 0 || ::stat(than.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        ::access("/dev/shm", W_OK) != 0) {
        return std::nullopt;
    }
    return fs::path("/dev/shm");
}

// A child process that creates small files in `dirs` for `for_ms`, one after another, and
// notes each one whose creation, write and close all succeeded in `log` (its number, one a
// line). A folder that is gone makes its files fail, which is not a loss.
pid_t start_writer(const std::vector<fs::path>& dirs, const fs::path& log, int for_ms) {
    // The parent gets the child's pid, or -1 if the fork failed. The child never returns: it
    // leaves through _exit, which skips the destructors of the test's temp folders, so it cannot
    // delete them under the parent.
    const pid_t child = ::fork();
    if (child != 0) return child;
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(for_ms);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        // The files go round the folders by number: with four folders, number 6 becomes d2/w6. The
        // test works out the same place from the logged number, so both must change together.
        const fs::path file =
            dirs[static_cast<std::size_t>(i) % dirs.size()] / ("w" + std::to_string(i));
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        // The number still advances after a failed creation, so the log can have gaps and no
        // number is used twice.
        if (fd < 0) continue;
        const std::string body = "written " + std::to_string(i);
        const bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
        // The close comes first in the condition so that the descriptor is released even after a
        // short write. A number is logged only once its file is complete, so each logged file is
        // one the move must account for.
        if (::close(fd) == 0 && ok) {
            const std::string line = std::to_string(i) + "\n";
            (void)!::write(out, line.data(), line.size());
        }
    }
    ::_exit(0);
}

TEST(VaultTrust, AMoveAcrossFileSystemsLosesNothingWrittenDuringIt) {
    TempDir source_side;
    const auto other = other_file_system(source_side.path());
    if (!other) GTEST_SKIP() << "needs /dev/shm on a file system of its own, writable";
    TempDir log_side;
    // The vault goes on the other file system and the items on the temp one. The process id keeps
    // runs at the same time apart.
    const fs::path home = *other / ("kuv-vault-trust-" + std::to_string(::getpid()));
    struct Cleanup {
        fs::path p;
        // The error code overload reports a failed removal instead of throwing out of a
        // destructor.
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{home};
    const auto vault = *open_vault(MapEnvironment({{"HOME", home.string()}}));
    FixedClock clock{test::test_time()};

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const fs::path item = source_side / ("cache" + std::to_string(round));
        std::vector<fs::path> dirs;
        for (int d = 0; d < 4; ++d) {
            dirs.push_back(item / ("d" + std::to_string(d)));
            // The 600 old files give the move enough work to overlap with the writer.
            for (int n = 0; n < 150; ++n)
                write_file(dirs.back() / ("old" + std::to_string(n)), "old " + std::to_string(n));
        }
        const fs::path log = log_side / ("log" + std::to_string(round));
        const pid_t writer = start_writer(dirs, log, 600);
        const auto entry = quarantine_item(vault, item, "cache", clock, real_file_ops());
        int status = 0;
        // The writer must have ended before anything is counted; otherwise files and log lines
        // could still appear during the check.
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);

        const auto listed = list_vault(vault, real_file_ops());
        const bool in_list = std::any_of(listed.begin(), listed.end(),
                                         [&](const auto& e) { return entry && e.id == entry->id; });
        // A move may succeed or fail here, as the writer's timing decides. A success must be
        // listed; for a failure in_list is false by its own first condition.
        EXPECT_EQ(bool(entry), in_list) << (entry ? "" : entry.error());
        // Where everything must be: the vault item when moved, the source when not.
        const fs::path home_of_all = entry ? vault.dir / entry->id : item;
        if (entry) {
            EXPECT_FALSE(fs::exists(item));
        }
        std::size_t missing = 0;
        for (int d = 0; d < 4; ++d) {
            for (int n = 0; n < 150; ++n) {
                const fs::path file =
                    home_of_all / ("d" + std::to_string(d)) / ("old" + std::to_string(n));
                // A file counts as missing when it is absent or when its content differs, so a
                // truncated copy is a loss too.
                missing += !fs::exists(file) || read_file(file) != "old " + std::to_string(n);
            }
        }
        std::ifstream lines(log);
        std::size_t written = 0;
        // The loop ends when no further number can be read. For example, 7 is looked up as d3/w7
        // and must hold "written 7".
        for (int i; lines >> i; ++written) {
            const fs::path file =
                home_of_all / ("d" + std::to_string(i % 4)) / ("w" + std::to_string(i));
            missing += !fs::exists(file) || read_file(file) != "written " + std::to_string(i);
        }
        EXPECT_EQ(missing, 0u) << written << " written during the move";
        // Nothing of the move is left behind in the vault.
        for (const auto& e : fs::directory_iterator(vault.dir / ".journal"))
            ADD_FAILURE() << "left in the journal: " << e.path();
        // Purging shows that the moved item is complete enough to delete, and frees the space
        // before the next round.
        if (entry) {
            ASSERT_TRUE(purge_items(vault, {entry->id}, real_file_ops())[0].error.empty());
        }
    }
}

}  // namespace
}  // namespace kuv
