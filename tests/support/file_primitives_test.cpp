/*
 * Checks entry_info and read_regular_file on real entries made in a temporary folder. The first
 * gives the type and identity of the entry itself; the second gives either bytes or a reason for
 * refusal. Each row of the read table pairs an entry with a set of rules, and a refused read must
 * come back with no bytes at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "core/support/entry_status.h"
#include "core/support/file_read.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

TEST(EntryInfo, TellsTheEntryItselfAndWhichObjectItIs) {
    test::TempDir dir;
    test::write_file(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "link-to-folder");
    fs::create_symlink(dir / "missing", dir / "dangling");
    // A hard link is a second name for the same object, so its id must equal the file's, while a
    // symlink is an object of its own.
    fs::create_hard_link(dir / "file", dir / "hard");

    struct Case {
        const char* name;
        fs::file_type type;
    };
    for (const Case& c :
         {Case{"file", fs::file_type::regular}, Case{"folder", fs::file_type::directory},
          Case{"link-to-folder", fs::file_type::symlink},
          Case{"dangling", fs::file_type::symlink}}) {
        // Fresh for each case. The dangling link must leave it clear too: the link exists even
        // though its target does not.
        std::error_code ec;
        EXPECT_EQ(entry_info(dir / c.name, ec).type, c.type) << c.name;
        EXPECT_FALSE(ec) << c.name;
    }

    std::error_code ec;
    // A link is never followed: it is another object than the folder it names.
    EXPECT_NE(entry_info(dir / "link-to-folder", ec).id, entry_info(dir / "folder", ec).id);
    EXPECT_EQ(entry_info(dir / "hard", ec).id, entry_info(dir / "file", ec).id);
    // Another spelling of the path gives the same id, so the id belongs to the object and not to
    // the path text.
    EXPECT_EQ(entry_info(dir / "folder/../file", ec).id, entry_info(dir / "file", ec).id);

    const auto missing = entry_info(dir / "nothing", ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_EQ(missing.type, fs::file_type::none);
}

TEST(ReadRegularFile, RefusesWhatTheRulesRefuseWithoutBlocking) {
    test::TempDir dir;
    test::write_file(dir / "file", "bytes");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // The default rules follow links: the same link reads as "bytes" here and is refused under
    // no_follow.
    const ReadRules follow{};
    const ReadRules no_follow{.follow_link = false};
    // "bytes" is five bytes long, one over this limit, and the read is refused rather than cut to
    // four.
    const ReadRules small{.max_bytes = 4};
    struct Case {
        const char* name;
        ReadRules rules;
        ReadRefusal refusal;
        const char* bytes;
    };
    // A path that goes through a regular file, as "file/below" does, counts as missing just like
    // an absent name.
    for (const Case& c : {
             Case{"file", follow, ReadRefusal::none, "bytes"},
             Case{"link", follow, ReadRefusal::none, "bytes"},
             Case{"link", no_follow, ReadRefusal::link, ""},
             Case{"file", small, ReadRefusal::too_large, ""},
             Case{"folder", follow, ReadRefusal::not_regular, ""},
             Case{"nothing", follow, ReadRefusal::missing, ""},
             Case{"file/below", follow, ReadRefusal::missing, ""},
             // A pipe planted at the name has no writer: opening it must not wait for one.
             Case{"fifo", follow, ReadRefusal::not_regular, ""},
         }) {
        // Run on another thread so that the wait can be bounded: on the test's own thread a
        // blocked open would never reach a check.
        auto read = std::async(std::launch::async,
                               [&] { return read_regular_file(dir / c.name, c.rules); });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name;
        const FileBytes got = read.get();
        EXPECT_EQ(got.refusal, c.refusal) << c.name;
        EXPECT_EQ(got.bytes, c.bytes) << c.name;
    }
}

TEST(ReadRegularFile, OwnOnlyRefusesAnotherUsersFile) {
    test::TempDir dir;
    test::write_file(dir / "mine", "mine");
    fs::path theirs = "/etc/passwd";  // root's
    // For root, /etc/passwd would be the test's own file, so one is given to another user id
    // instead. Only a privileged process can give files away, which is why other users need the
    // system file.
    if (::geteuid() == 0) {
        theirs = dir / "theirs";
        test::write_file(theirs, "theirs");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    const ReadRules own{.own_only = true};
    EXPECT_EQ(read_regular_file(dir / "mine", own).bytes, "mine");
    EXPECT_EQ(read_regular_file(theirs, own).refusal, ReadRefusal::other_owner);
}

}  // namespace
}  // namespace kuv
