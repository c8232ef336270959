// The vault's moves when the file system misbehaves: forced cross-device renames, a disk that
// fills after N bytes, a process that dies between the move and the manifest save, and a real
// move onto another file system where one exists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/quarantine/move_detail.h"
#include "core/quarantine/quarantine.h"
#include "tests/quarantine/vault_fixture.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileOps;
using test::read_file;
using test::VaultFixture;
using test::write_file;

std::size_t count_entries(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
using test::vault_items;

// A small tree with the things a copy must carry faithfully.
void make_faithful_tree(const fs::path& root) {
    write_file(root / "a.txt", "alpha");
    write_file(root / "sub" / "b.txt", std::string(3000, 'b'));
    fs::create_directories(root / "empty");
    fs::create_symlink("sub/b.txt", root / "link-to-b");
    fs::create_symlink("/nonexistent/target", root / "dangling");
    fs::permissions(root / "a.txt", fs::perms::owner_read | fs::perms::group_read);
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (root / "sub" / "b.txt").c_str(), times, 0);
}

void expect_tree(const fs::path& root) {
    EXPECT_EQ(read_file(root / "a.txt"), "alpha");
    EXPECT_EQ(read_file(root / "sub" / "b.txt"), std::string(3000, 'b'));
    EXPECT_TRUE(fs::is_directory(root / "empty"));
    EXPECT_EQ(fs::read_symlink(root / "link-to-b"), "sub/b.txt");
    EXPECT_EQ(fs::read_symlink(root / "dangling"), "/nonexistent/target");
    EXPECT_EQ(fs::status(root / "a.txt").permissions(),
              fs::perms::owner_read | fs::perms::group_read);
    struct stat st {};
    ASSERT_EQ(::stat((root / "sub" / "b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

TEST(CrossDeviceMove, CopiesFilesFoldersAndLinksThenRemovesTheSource) {
    VaultFixture f;
    FaultyFileOps ops;
    ops.cross_device = true;
    make_faithful_tree(f.items / "tree");
    write_file(f.items / "plain.txt", "plain");
    fs::create_symlink("plain.txt", f.items / "link");

    // The link goes first: once its target is gone it no longer counts as existing.
    for (const auto* name : {"tree", "link", "plain.txt"}) {
        const auto entry = quarantine_item(f.vault, f.items / name, "t", f.clock, ops);
        ASSERT_TRUE(entry) << name << ": " << entry.error();
        EXPECT_FALSE(fs::exists(fs::symlink_status(f.items / name))) << name;
    }
    expect_tree(f.vault.dir / "20250131_091502_tree");
    EXPECT_EQ(fs::read_symlink(f.vault.dir / "20250131_091502_link"), "plain.txt");

    for (const auto* name : {"tree", "plain.txt", "link"}) {
        ASSERT_TRUE(restore_item(f.vault, std::string("20250131_091502_") + name, ops)) << name;
    }
    expect_tree(f.items / "tree");
    EXPECT_EQ(read_file(f.items / "link"), "plain");
    EXPECT_EQ(vault_items(f.vault.dir), 0u);
}

TEST(CrossDeviceMove, OnlyACrossDeviceRenameFallsBackToCopying) {
    VaultFixture f;
    FaultyFileOps ops;
    ops.rename_error = std::make_error_code(std::errc::permission_denied);
    write_file(f.items / "cache" / "x", "x");
    const auto entry = quarantine_item(f.vault, f.items / "cache", "t", f.clock, ops);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "Permission denied");
    EXPECT_EQ(read_file(f.items / "cache" / "x"), "x");
    EXPECT_EQ(vault_items(f.vault.dir), 0u);

    // The real refusal to move a folder into itself is answered, never copied.
    const auto into_itself =
        detail::rename_item(f.items / "cache", f.items / "cache" / "inner", nullptr, ops);
    EXPECT_EQ(into_itself, std::errc::permission_denied);
    EXPECT_EQ(detail::rename_item(f.items / "cache", f.items / "cache" / "inner", nullptr,
                                  real_file_ops()),
              std::errc::invalid_argument);
    EXPECT_EQ(count_entries(f.items / "cache"), 1u);
}

TEST(CrossDeviceMove, FullDiskRemovesThePartialCopyAndKeepsTheSource) {
    for (const std::uint64_t space : {0u, 1500u, 3004u}) {
        VaultFixture f;
        FaultyFileOps ops;
        ops.cross_device = true;
        ops.space_left = space;
        make_faithful_tree(f.items / "tree");
        const auto entry = quarantine_item(f.vault, f.items / "tree", "t", f.clock, ops);
        ASSERT_FALSE(entry) << space;
        EXPECT_EQ(entry.error(), "No space left on device");
        expect_tree(f.items / "tree");
        EXPECT_EQ(vault_items(f.vault.dir), 0u) << space;
    }
}

TEST(CrossDeviceMove, SourceThatCannotBeRemovedKeepsBookkeepingTrue) {
    VaultFixture f;
    FaultyFileOps ops;
    ops.cross_device = true;
    ops.remove_error = std::make_error_code(std::errc::permission_denied);
    write_file(f.items / "agent.plist", "<plist/>");
    make_faithful_tree(f.items / "tree");

    // A file is removed whole or not at all: the copy goes, the original stays, no entry.
    ops.failing_remove = "agent.plist";
    const auto file = quarantine_item(f.vault, f.items / "agent.plist", "t", f.clock, ops);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "Permission denied");
    EXPECT_EQ(read_file(f.items / "agent.plist"), "<plist/>");
    EXPECT_EQ(vault_items(f.vault.dir), 0u);

    // A folder whose emptying stops half-way gets back what already left it; its copy goes.
    ops.failing_remove = "tree";
    const auto tree = quarantine_item(f.vault, f.items / "tree", "t", f.clock, ops);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), "Permission denied");
    expect_tree(f.items / "tree");
    EXPECT_EQ(vault_items(f.vault.dir), 0u);
    EXPECT_TRUE(list_vault(f.vault, ops).empty());
    EXPECT_EQ(count_entries(f.vault.dir / ".journal"), 0u);
}

TEST(ManifestSave, FailureAfterAMovePutsTheItemBack) {
    VaultFixture f;
    write_file(f.items / "first", "1");
    ASSERT_TRUE(quarantine_item(f.vault, f.items / "first", "t", f.clock));
    const std::string before = read_file(f.vault.manifest_path);

    FaultyFileOps ops;
    ops.failing_write = "manifest";
    write_file(f.items / "second", "2");
    const auto entry = quarantine_item(f.vault, f.items / "second", "t", f.clock, ops);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "No space left on device");
    EXPECT_EQ(read_file(f.items / "second"), "2");
    EXPECT_FALSE(fs::exists(f.vault.dir / "20250131_091502_second"));
    EXPECT_EQ(read_file(f.vault.manifest_path), before);

    // The same on the way out: the entry stays listed, so the item goes back into the vault.
    const auto restored = restore_item(f.vault, "20250131_091502_first", ops);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), "No space left on device");
    EXPECT_FALSE(fs::exists(f.items / "first"));
    EXPECT_EQ(read_file(f.vault.dir / "20250131_091502_first"), "1");
    EXPECT_EQ(read_file(f.vault.manifest_path), before);
    EXPECT_FALSE(fs::exists(f.vault.dir / "manifest.json.tmp"));
}

// Runs `body` in a child process that is expected to end through _exit(42), as a crash would.
void run_until_crash(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        ::_exit(1);  // reaching here means no crash happened
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 42);
}

TEST(ManifestSave, CrashBetweenMoveAndSaveOrDuringTheWriteIsCompletedByTheNextAccess) {
    enum class When { BeforeWrite, HalfWritten };
    for (const When when : {When::BeforeWrite, When::HalfWritten}) {
        VaultFixture f;
        write_file(f.items / "first", "1");
        ASSERT_TRUE(quarantine_item(f.vault, f.items / "first", "t", f.clock));
        const std::string before = read_file(f.vault.manifest_path);

        write_file(f.items / "second", "2");
        run_until_crash([&] {
            FaultyFileOps ops;
            ops.before_write = [when](const fs::path& path, std::string_view bytes) {
                if (path.filename() != "manifest.json.tmp") return;
                if (when == When::HalfWritten) write_file(path, bytes.substr(0, bytes.size() / 2));
                ::_exit(42);
            };
            (void)quarantine_item(f.vault, f.items / "second", "t", f.clock, ops);
        });

        // The moved item is in the vault under its id, the manifest is whole and unchanged.
        EXPECT_EQ(read_file(f.vault.dir / "20250131_091502_second"), "2");
        EXPECT_EQ(read_file(f.vault.manifest_path), before);
        // The next access lists it from its record; work goes on after it.
        write_file(f.items / "third", "3");
        ASSERT_TRUE(quarantine_item(f.vault, f.items / "third", "t", f.clock));
        const auto listed = load_manifest(f.vault.manifest_path);
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[1].id, "20250131_091502_second");
        EXPECT_EQ(listed[2].id, "20250131_091502_third");
        ASSERT_TRUE(restore_item(f.vault, "20250131_091502_first"));
        ASSERT_TRUE(restore_item(f.vault, "20250131_091502_second"));
        EXPECT_EQ(read_file(f.items / "first"), "1");
        EXPECT_EQ(read_file(f.items / "second"), "2");
    }
}

// A folder on the shared-memory file system, removed at the end.
class ShmDir {
  public:
    ShmDir() {
        std::string templ = "/dev/shm/kuv-vault-test-XXXXXX";
        if (::mkdtemp(templ.data())) path_ = templ;
    }
    ~ShmDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

TEST(CrossDeviceMove, RealMoveFromAnotherFileSystemAndBack) {
    VaultFixture f;
    ShmDir shm;
    struct stat a {
    }, b{};
    if (shm.path().empty() || ::stat(shm.path().c_str(), &a) != 0 ||
        ::stat(f.vault.dir.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system beside the temp folder";
    }
    make_faithful_tree(shm.path() / "tree");
    const auto entry = quarantine_item(f.vault, shm.path() / "tree", "t", f.clock);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->size_bytes, 3005u);
    EXPECT_FALSE(fs::exists(shm.path() / "tree"));
    expect_tree(f.vault.dir / entry->id);

    ASSERT_TRUE(restore_item(f.vault, entry->id));
    expect_tree(shm.path() / "tree");
    EXPECT_FALSE(fs::exists(f.vault.dir / entry->id));
}

}  // namespace
}  // namespace kuv
