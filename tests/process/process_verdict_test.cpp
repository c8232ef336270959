/*
 * Checks the path from table rows to process records, from records to a zombie verdict with its
 * rationale, and on to the category and JSON forms. The record() helper builds its input through
 * the real record builder, so parent links are derived from rows and not set by hand. Limits are
 * tested on the exact value and just past it, because they are strict. Rationales are compared as
 * text, which fixes rounding and units too.
 */
#include "core/process/process_verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/process/fake_process_table.h"
#include "core/process/process_snapshot.h"
#include "tests/process/fake_rows.h"

namespace kuv {
namespace {

using test::GiB;
using test::MiB;
using test::row;

// The record of pid 4242 as a snapshot of a table holding it and, when named, its parent.
ProcessRecord record(std::string name, std::optional<std::uint32_t> parent,
                     std::optional<std::string> parent_name, std::uint64_t memory,
                     std::uint64_t run_secs, float cpu) {
    // A parent id given without a name gets no row of its own, which is how the tests express a
    // parent that has exited.
    std::vector<ProcessInfo> rows = {row(4242, std::move(name), parent, memory, run_secs, cpu)};
    if (parent && parent_name) rows.push_back(row(*parent, *parent_name, std::nullopt));
    FakeProcessTable table(rows);
    refresh_process_table(table);
    for (ProcessRecord& r : build_process_records(table, SHELL_PARENT_NAMES)) {
        if (r.pid == 4242) return r;
    }
    // Throwing fails the test at once, so no verdict is ever checked on an invented record.
    throw std::logic_error("the snapshot lost its process");
}

TEST(ClassifyProcess, Rules) {
    // 1801 s divided by 60 gives 30 whole minutes.
    const std::string orphan_30m =
        "Orphaned worker PID 4242 ('worker') running detached with 80.0% CPU for >30m.";
    // One byte over 2 GiB is enough for the rule, yet still prints as 2.00.
    const std::string leak =
        "Worker PID 4242 ('node') has leaked 2.00 GB RAM and continues "
        "burning 90.0% CPU.";
    // Any ordered comparison with NaN is false, so "above 75" fails; a check written as "not at or
    // below 75" would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        ProcessRecord r;
        std::optional<std::string> rationale;
    };
    // An empty rationale means no rule matched. The rule 2 cases run for 1200 s, below the 1800 s
    // that rule 1 needs, so only the memory rule can decide them. The last case shows minutes
    // being cut, not rounded: 7259 / 60 is 120.98 and prints as 120.
    const Case cases[] = {
        {"parent gone, hot and long: rule 1", record("worker", 9999, std::nullopt, 0, 1801, 80.0f),
         orphan_30m},
        {"no parent reported at all: rule 1",
         record("worker", std::nullopt, std::nullopt, 0, 1801, 80.0f), orphan_30m},
        {"exactly 75.0 % is not hot", record("worker", 9999, std::nullopt, 0, 1801, 75.0f), {}},
        {"exactly 1800 s is not long", record("worker", 9999, std::nullopt, 0, 1800, 80.0f), {}},
        {"NaN is not hot", record("worker", 9999, std::nullopt, 0, 1801, nan), {}},
        {"detached dev tool over 2 GiB: rule 2",
         record("node", 9999, std::nullopt, 2 * GiB + 1, 1200, 90.0f), leak},
        {"exactly 2 GiB is not big", record("node", 9999, std::nullopt, 2 * GiB, 1200, 90.0f), {}},
        {"big and hot but not a dev tool",
         record("worker", 9999, std::nullopt, 3 * GiB, 1200, 90.0f),
         {}},
        {"child of init named bash, not dev: interactive, no rule",
         record("worker", 1, "bash", 3 * GiB, 3600, 90.0f),
         {}},
        {"child of init named bash, dev and big: rule 3",
         record("node", 1, "bash", 2 * GiB + 1, 3600, 90.0f), leak},
        {"child of init named Cursor is not detached",
         record("worker", 1, "Cursor", 0, 3600, 90.0f),
         {}},
        {"child of init named launchd is detached: rule 1",
         record("worker", 1, "launchd", 0, 3600, 90.0f),
         "Orphaned worker PID 4242 ('worker') running detached with 90.0% CPU for >60m."},
        {"child of a living parent other than init",
         record("node", 500, "make", 64 * GiB, 99999, 400.0f),
         {}},
        {"minutes by integer division", record("worker", 9999, std::nullopt, 0, 7259, 76.0f),
         "Orphaned worker PID 4242 ('worker') running detached with 76.0% CPU for >120m."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_process(c.r).zombie_rationale, c.rationale) << c.what;
    }
}

TEST(ClassifyProcess, RationaleRoundsTheStoredBinaryValue) {
    struct Case {
        float cpu;
        std::uint64_t memory;
        const char* text;
    };
    // Memory is divided by 2^30 and shown with two decimals: 5 * GiB / 2 is 2.50, and 2 GiB plus
    // 11 thousandths is 2.011, shown as 2.01.
    const Case cases[] = {
        // 80.25 is exact in binary: the tie goes to the even digit.
        {80.25f, 5 * GiB / 2, "leaked 2.50 GB RAM and continues burning 80.2% CPU."},
        {80.75f, 5 * GiB / 2, "leaked 2.50 GB RAM and continues burning 80.8% CPU."},
        // 80.05f is stored as 80.0500030517578125: above the tie.
        {80.05f, 2 * GiB + 11 * GiB / 1000, "leaked 2.01 GB RAM and continues burning 80.1% CPU."},
    };
    for (const Case& c : cases) {
        // 60 s of run time keeps rule 1 out, so the text under test is the leak message.
        auto verdict = classify_process(record("node", 9999, std::nullopt, c.memory, 60, c.cpu));
        ASSERT_TRUE(verdict.is_zombie());
        EXPECT_TRUE(verdict.zombie_rationale->ends_with(c.text)) << *verdict.zombie_rationale;
    }
}

TEST(ProcessCategory, FirstMatchWins) {
    struct Case {
        bool zombie;
        const char* name;
        double memory_mb;
        std::string_view category;
    };
    // The order of the checks shows where several could apply: "mongod" at 900 MB is a dev tool,
    // not memory_heavy. Names match in any letter case and anywhere in the name, as "go" does in
    // "MongoDB". The memory limit is strict, so 150.0 is still "system".
    const Case cases[] = {
        {true, "python", 10.0, "zombie"},       {false, "Go", 10.0, "dev_tool"},
        {false, "mongod", 900.0, "dev_tool"},   {false, "MongoDB", 1.0, "dev_tool"},
        {false, "kuv", 1.0, "dev_tool"},        {false, "Xorg", 150.0, "system"},
        {false, "Xorg", 150.1, "memory_heavy"}, {false, "systemd", 0.0, "system"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(process_category(c.zombie, c.name, c.memory_mb), c.category) << c.name;
    }
}

TEST(ZombieItem, JsonKeepsTheSampledFigures) {
    ProcessRecord r = record("node", 9999, std::nullopt, 1572864, 60, 12.3f);
    Json json = to_json(make_zombie_item(r, "why"));
    // 12.3f widened to double would print as 12.300000190734863, so the expected text also proves
    // that this noise stays out of the JSON. 1572864 bytes are 1.5 MB.
    EXPECT_EQ(dump_compact(json),
              R"({"pid":4242,"name":"node","cpu_percent":12.3,"memory_mb":1.5,"rationale":"why"})");
}

TEST(TakeProcessSnapshot, RefreshesAgainAndLinksParents) {
    FakeProcessTable table({row(1, "init", std::nullopt), row(10, "zsh", 1),
                            row(11, "cargo", 10, 5 * MiB, 30, 1.5f), row(12, "orphan", 77),
                            row(13, "Cursor", 1), row(14, "ext", 13)});
    refresh_process_table(table);
    auto records = take_process_snapshot(table);
    // One refresh is the test's own call above; the other is made by the snapshot itself.
    EXPECT_EQ(table.refresh_count(), 2);
    // The snapshot asks for neither command lines nor working directories.
    EXPECT_FALSE(table.last_refresh().command_line);
    EXPECT_FALSE(table.last_refresh().cwd);
    ASSERT_EQ(records.size(), 6u);

    // Records keep table order, so the indexes below follow the rows above: 0 is init, 2 is cargo,
    // 3 is the orphan and 5 is "ext".
    EXPECT_FALSE(records[0].parent_alive);
    EXPECT_FALSE(records[0].parent_name);
    EXPECT_EQ(records[2].parent_name, "zsh");
    EXPECT_TRUE(records[2].interactive_parent);
    EXPECT_EQ(records[2].memory_bytes, 5 * MiB);
    EXPECT_EQ(records[2].cpu_percent, 1.5f);
    // The id of a missing parent is kept; only the alive flag and the name show that it is gone.
    EXPECT_EQ(records[3].parent_pid, 77u);
    EXPECT_FALSE(records[3].parent_alive);
    EXPECT_FALSE(records[3].parent_name);
    EXPECT_FALSE(records[5].interactive_parent);  // "Cursor" holds none of the shell words

    FakeProcessTable empty({});
    EXPECT_TRUE(take_process_snapshot(empty).empty());
}

}  // namespace
}  // namespace kuv
