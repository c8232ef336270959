#include "desktop/folder_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

TEST(FolderCheck, ExpandsHomeAndNamesWhatCannotBeScanned) {
    test::TempDir home;
    fs::create_directories(home / "dev/site");
    test::write_file(home / "notes.txt", "x");
    const std::string h = home.path().string();

    struct Case {
        std::string typed;
        std::string path;
        std::string error;  // empty: none
    };
    const std::vector<Case> cases = {
        {"~", h, ""},
        {"~/dev", h + "/dev", ""},
        {"~/dev/", h + "/dev", ""},
        {"dev/site", h + "/dev/site", ""},
        {h + "/dev/./site/../site", h + "/dev/site", ""},
        {"~/missing", h + "/missing", "No such folder: ~/missing"},
        {h + "/notes.txt", h + "/notes.txt", "Not a folder: " + h + "/notes.txt"},
        // "~user" is not this user's home: taken as a relative name like any other.
        {"~bob", h + "/~bob", "No such folder: ~bob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const FolderCheck check = check_folder(c.typed, h);
        EXPECT_EQ(check.path, c.path);
        EXPECT_EQ(check.error.value_or(""), c.error);
    }
}

TEST(FolderCheck, AFolderThatCannotBeReadIsNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    test::TempDir home;
    const fs::path locked = home / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0);
    const FolderCheck check = check_folder("~/locked", home.path().string());
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(check.error.value_or(""), "Cannot read folder: ~/locked");
}

}  // namespace
}  // namespace kuv
