#include <gtest/gtest.h>

#include "core/telemetry/sludge/directory_size.h"
#include "tests/sludge/sludge_fixture.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::sparse_file;
using test::TempDir;

// A chain of `levels` nested folders below `base`, the last one holding a file of `bytes`.
void deep_file(const fs::path& base, int levels, std::uint64_t bytes) {
    fs::path folder = base;
    for (int i = 1; i <= levels; ++i)
        folder /= "d" + std::to_string(i);
    sparse_file(folder / "f", bytes);
}

TEST(DirectorySize, SumsApparentSizesOfRegularFilesTwelveLevelsDeep) {
    TempDir tmp;
    const fs::path dir = tmp / "dir";
    sparse_file(dir / "a", 100);
    sparse_file(dir / "sub/b", 5000000000);  // 5 GB apparent, no disk used
    deep_file(dir / "deep", 10, 7);          // file at depth 12: counted
    deep_file(dir / "deeper", 11, 1000);     // file at depth 13: not counted
    sparse_file(tmp / "outside/big", 1 << 20);
    fs::create_symlink(tmp / "outside/big", dir / "file-link");
    fs::create_directory_symlink(tmp / "outside", dir / "dir-link");
    fs::create_directory_symlink(dir, dir / "sub/loop");

    EXPECT_EQ(directory_size(dir), 100u + 5000000000u + 7u);
    // The start path is followed when it is a link, and a file counts itself.
    fs::create_directory_symlink(dir, tmp / "start-link");
    EXPECT_EQ(directory_size(tmp / "start-link"), 100u + 5000000000u + 7u);
    EXPECT_EQ(directory_size(dir / "a"), 100u);
    EXPECT_EQ(directory_size(tmp / "missing"), 0u);
}

TEST(DirectorySizer, GivesTheSequentialSizesForEveryFolderWhateverTheThreadCount) {
    TempDir tmp;
    // Wide and deep enough that folders get split between threads.
    std::vector<fs::path> folders;
    for (int f = 0; f < 3; ++f) {
        const fs::path folder = tmp / ("f" + std::to_string(f));
        for (int i = 0; i < 25; ++i) {
            for (int j = 0; j < 3; ++j) {
                sparse_file(folder / std::to_string(i) / std::to_string(j) / "x",
                            static_cast<std::uint64_t>(f * 1000 + i * 10 + j + 1));
            }
        }
        deep_file(folder, 11, 999);  // beyond the limit, also when split off
        folders.push_back(folder);
    }
    sparse_file(tmp / "single-file", 42);
    folders.push_back(tmp / "single-file");
    folders.push_back(tmp / "missing");
    fs::create_directory_symlink(tmp / "f0", tmp / "link");
    folders.push_back(tmp / "link");

    for (unsigned helpers : {0u, 1u, 2u, 4u}) {
        DirectorySizer sizer(helpers);
        std::vector<std::size_t> jobs;
        for (const auto& folder : folders)
            jobs.push_back(sizer.add(folder.string()));
        for (std::size_t i = 0; i < folders.size(); ++i) {
            // A folder that is itself a link is never followed here.
            const std::uint64_t expected =
                folders[i] == tmp / "link" ? 0 : directory_size(folders[i]);
            EXPECT_EQ(sizer.wait(jobs[i]), expected) << folders[i] << " helpers " << helpers;
        }
    }
}

}  // namespace
}  // namespace kuv
