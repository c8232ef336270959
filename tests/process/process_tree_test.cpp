/*
 * Checks how a process and its descendants are collected from parent links, and how a caller is
 * recognised as part of such a tree. The rows are fabricated, so missing roots and looping links
 * can be set up at will. The order of the returned ids is checked as well as their presence.
 */
#include "core/process/process_tree.h"

#include <gtest/gtest.h>

#include "core/process/fake_process_table.h"
#include "tests/process/fake_rows.h"

namespace kuv {
namespace {

using test::row;
using Ids = std::vector<std::uint32_t>;

Ids tree_of(std::vector<ProcessInfo> rows, std::uint32_t root) {
    FakeProcessTable table(std::move(rows));
    refresh_process_table(table);
    return collect_process_tree(table, root);
}

TEST(CollectProcessTree, DepthFirstMostRecentChildFirst) {
    // 10 has children 11 and 12 (table order); 11 has 13; 12 has 14, which has 15.
    std::vector<ProcessInfo> rows = {row(13, "c", 11),   row(11, "a", 10),   row(15, "e", 14),
                                     row(12, "b", 10),   row(10, "root", 1), row(14, "d", 12),
                                     row(99, "other", 1)};
    // Children are listed when their parent is visited, and the child listed last is visited next.
    // Visiting 10 adds 11 and 12, visiting 12 adds 14, visiting 14 adds 15, and only then does 11
    // add 13.
    EXPECT_EQ(tree_of(rows, 10), (Ids{10, 11, 12, 14, 15, 13}));
    EXPECT_EQ(tree_of(rows, 13), (Ids{13}));
}

TEST(CollectProcessTree, RootMissingFromTheTableStillCollectsItsChildren) {
    EXPECT_EQ(tree_of({row(21, "a", 20), row(22, "b", 21)}, 20), (Ids{20, 21, 22}));
    EXPECT_EQ(tree_of({row(1, "init", std::nullopt)}, 4242), (Ids{4242}));
}

TEST(CollectProcessTree, ReusedIdsFormingALoopEndWithEachIdOnce) {
    EXPECT_EQ(tree_of({row(30, "a", 31), row(31, "b", 30)}, 30), (Ids{30, 31}));
    EXPECT_EQ(tree_of({row(40, "self", 40), row(41, "a", 40)}, 40), (Ids{40, 41}));
    // 51 leads to 52, 52 to 50, and 50 back to 51, which is already listed and ends the walk.
    EXPECT_EQ(tree_of({row(50, "a", 52), row(51, "b", 50), row(52, "c", 51)}, 51),
              (Ids{51, 52, 50}));
}

TEST(CollectProcessTree, NoProcessHangsOffIdZero) {
    // Parent 0 is reported as no parent, so the tree of 0 is never the whole machine.
    EXPECT_EQ(tree_of({row(1, "init", std::nullopt), row(2, "kthreadd", std::nullopt)}, 0),
              (Ids{0}));
}

TEST(FindCallerInTree, TheCallerAndEveryProcessAboveItAreFound) {
    // 1 init, 50 session, 60 shell, 70 kuv (the caller), 80 a child of kuv; 90 unrelated.
    FakeProcessTable table({row(50, "session", 1), row(60, "bash", 50), row(70, "kuv", 60),
                            row(80, "helper", 70), row(90, "server", 50), row(91, "worker", 90)});
    refresh_process_table(table);
    const struct {
        std::uint32_t root;
        std::optional<std::uint32_t> found;
    } cases[] = {{60, 60},           {50, 50},           {70, 70},
                 {80, std::nullopt}, {90, std::nullopt}, {12345, std::nullopt}};
    // For roots 60 and 50 the answer is the root itself, although the caller 70 is in those trees
    // too. The tree of 80 lies below the caller, so it holds neither the caller nor anything above
    // it.
    for (const auto& c : cases) {
        EXPECT_EQ(find_caller_in_tree(table, collect_process_tree(table, c.root), 70), c.found)
            << c.root;
    }
    // Parent links that loop still end.
    FakeProcessTable looped({row(5, "a", 6), row(6, "b", 5)});
    refresh_process_table(looped);
    // 7 is not on the loop, so no match can end the climb from 5 to 6 and back early.
    EXPECT_EQ(find_caller_in_tree(looped, {7}, 5), std::nullopt);
}

}  // namespace
}  // namespace kuv
