// Moving what a walk judged: the item is reached again through the folders the walk opened, so
// whatever stands at its path by then, only the judged folder can go into the vault.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/quarantine/quarantine.h"
#include "tests/quarantine/vault_fixture.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileOps;
using test::read_file;
using test::vault_items;
using test::VaultFixture;
using test::write_file;

constexpr std::string_view CHANGED = "Changed since it was judged, not moved";

// A walked root A holding the judged A/proj/node_modules, and a folder V outside it that holds
// look-alikes at every level (V/proj/node_modules and V/node_modules).
struct Swaps {
    VaultFixture f;
    fs::path a = f.items / "A";
    fs::path v = f.items / "V";
    JudgedItem judged;

    Swaps() {
        write_file(a / "proj" / "node_modules" / "judged", "judged bytes");
        write_file(v / "proj" / "node_modules" / "precious", "6bytes");
        write_file(v / "node_modules" / "precious", "6bytes");
        judged = *judge_item(a, "proj/node_modules");
    }

    // Nothing of V ever moves, and the vault holds either nothing or the judged folder.
    void expect_only_judged_moved() const {
        EXPECT_EQ(read_file(v / "proj" / "node_modules" / "precious"), "6bytes");
        EXPECT_EQ(read_file(v / "node_modules" / "precious"), "6bytes");
        for (const auto& entry : list_vault(f.vault, real_file_ops())) {
            EXPECT_EQ(read_file(fs::path(entry.quarantine_path) / "judged"), "judged bytes");
            EXPECT_EQ(entry.size_bytes, 12u);
        }
    }
};

struct Swap {
    const char* name;
    std::function<void(const Swaps&)> apply;
    std::string_view error;
};

const std::vector<Swap>& swaps() {
    static const std::vector<Swap> table = {
        {"parent becomes a link to the outside",
         [](const Swaps& s) {
             fs::rename(s.a / "proj", s.a / "proj.real");
             fs::create_directory_symlink(s.v, s.a / "proj");
         },
         CHANGED},
        {"root becomes a link to the outside",
         [](const Swaps& s) {
             fs::rename(s.a, s.f.items / "A.real");
             fs::create_directory_symlink(s.v, s.a);
         },
         CHANGED},
        {"parent replaced by another real folder",
         [](const Swaps& s) {
             fs::rename(s.a / "proj", s.a / "proj.real");
             write_file(s.a / "proj" / "node_modules" / "fresh", "6bytes");
         },
         CHANGED},
        {"item replaced by a fresh folder",
         [](const Swaps& s) {
             fs::rename(s.a / "proj" / "node_modules", s.a / "proj" / "nm.real");
             write_file(s.a / "proj" / "node_modules" / "fresh", "6bytes");
         },
         CHANGED},
        {"item replaced by a link",
         [](const Swaps& s) {
             fs::rename(s.a / "proj" / "node_modules", s.a / "proj" / "nm.real");
             fs::create_directory_symlink(s.v / "node_modules", s.a / "proj" / "node_modules");
         },
         CHANGED},
        {"parent moved away whole",
         [](const Swaps& s) { fs::rename(s.a / "proj", s.f.items / "elsewhere"); },
         TARGET_MISSING_ERROR},
    };
    return table;
}

TEST(JudgedMove, AnySwapBeforeTheMoveMovesNothing) {
    for (const auto& swap : swaps()) {
        SCOPED_TRACE(swap.name);
        Swaps s;
        swap.apply(s);
        const auto entry = quarantine_item(s.f.vault, s.judged, "npm", s.f.clock, real_file_ops());
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error(), swap.error);
        EXPECT_EQ(vault_items(s.f.vault.dir), 0u);
        s.expect_only_judged_moved();
    }
}

TEST(JudgedMove, UntouchedItemMovesWithItsJudgedSizeAndPath) {
    Swaps s;
    const auto entry = quarantine_item(s.f.vault, s.judged, "npm", s.f.clock, real_file_ops());
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->original_path, (s.a / "proj" / "node_modules").string());
    EXPECT_EQ(entry->size_bytes, 12u);
    s.expect_only_judged_moved();
}

// The swap lands just before each change the move makes to the disk, on one file system and
// across two: the judged folder moves whole or nothing does, and V is never touched.
TEST(JudgedMove, ParentSwappedAtEveryStepOfTheMove) {
    for (const bool cross_device : {false, true}) {
        for (const auto& swap : swaps()) {
            int swapped_runs = 0;
            for (int step = 1;; ++step) {
                SCOPED_TRACE(::testing::Message() << swap.name << ", cross_device " << cross_device
                                                  << ", step " << step);
                Swaps s;
                FaultyFileOps ops;
                ops.cross_device = cross_device;
                bool fired = false;
                ops.before_step = [&](int n) {
                    if (n != step) return;
                    fired = true;
                    // Once the judged folder is in the vault there may be nothing left to swap.
                    try {
                        swap.apply(s);
                    } catch (const fs::filesystem_error&) {
                    }
                };
                const auto entry = quarantine_item(s.f.vault, s.judged, "npm", s.f.clock, ops);
                s.expect_only_judged_moved();
                const auto listed = list_vault(s.f.vault, real_file_ops());
                EXPECT_LE(listed.size(), 1u);
                if (entry) {
                    EXPECT_EQ(listed.size(), 1u);
                }
                EXPECT_EQ(vault_items(s.f.vault.dir), listed.size());
                if (!fired) break;
                ++swapped_runs;
            }
            EXPECT_GT(swapped_runs, 1);
        }
    }
}

}  // namespace
}  // namespace kuv
