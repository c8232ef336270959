/*
 * Checks the parsers for the short texts the kernel offers under /proc: stat, uptime, schedstat
 * and statm. Every input is a literal string, so no live process is read and the expected figures
 * are exact. Well-formed text must give the value, and malformed text an empty result rather than
 * a zero.
 */
#include "core/process/proc_stat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kuv {
namespace {

std::string stat_line(std::string_view comm, std::string_view tail) {
    return "4242 (" + std::string(comm) + ") " + std::string(tail);
}

// Fields 3..24 of a real line: state, ppid, ..., utime 14, stime 15, threads 20, start 22, rss 24.
constexpr std::string_view kTail =
    "R 17 4242 17 34816 4242 4194304 120 0 0 0 250 50 0 0 20 0 1 0 98765 12345678 2048 "
    "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";

// A process name may itself hold spaces and parentheses, so only the last one ends it. Cut at the
// first, "x) R 1 2 3" would still look valid but give parent 1 instead of 17.
TEST(ProcStat, ReadsFieldsAfterTheLastParenthesis) {
    for (std::string_view comm : {"node", "a) b (c", "x) R 1 2 3", ")", "with space", ""}) {
        auto stat = parse_proc_stat(stat_line(comm, kTail));
        ASSERT_TRUE(stat) << comm;
        EXPECT_EQ(stat->comm, comm);
        EXPECT_EQ(stat->state, 'R');
        EXPECT_EQ(stat->ppid, 17u);
        EXPECT_EQ(stat->flags, 4194304u);
        EXPECT_EQ(stat->utime_ticks, 250u);
        EXPECT_EQ(stat->stime_ticks, 50u);
        EXPECT_EQ(stat->num_threads, 1);
        EXPECT_EQ(stat->start_ticks, 98765u);
        EXPECT_EQ(stat->rss_pages, 2048u);
    }
}

TEST(ProcStat, RejectsMalformedLines) {
    // In order: empty, no parentheses, too few fields, a state of two letters, a parent that is no
    // number, parentheses the wrong way round.
    for (std::string_view text : {
             std::string_view(""),
             std::string_view("4242 node R 1"),
             std::string_view("4242 (node) R 1 2 3"),  // cut short
             std::string_view("4242 (node) RR 17 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1"),
             std::string_view("4242 (node) R x 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1"),
             std::string_view("4242 )node( R 17 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1"),
         }) {
        EXPECT_FALSE(parse_proc_stat(text)) << text;
    }
}

TEST(ProcStat, NegativeResidentCountReadsAsNothing) {
    // Taken as unsigned, the -1 would become a huge page count.
    auto stat = parse_proc_stat(
        "9 (k) S 2 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 5 0 -1 18446744073709551615\n");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->rss_pages, 0u);
    EXPECT_NE(stat->flags & PROC_FLAG_KERNEL_THREAD, 0u);
}

TEST(ProcStat, UptimeAndSchedstat) {
    // Only the first figure counts: 12345.67 s is 12,345,670,000,000 ns. The fraction may be
    // absent.
    EXPECT_EQ(parse_uptime_ns("12345.67 99.00\n"), 12345670000000ULL);
    EXPECT_EQ(parse_uptime_ns("7\n"), 7000000000ULL);
    EXPECT_FALSE(parse_uptime_ns("abc 1"));
    EXPECT_FALSE(parse_uptime_ns(""));
    EXPECT_EQ(parse_schedstat("1500000000 20 3\n"), 1500000000ULL);
    EXPECT_FALSE(parse_schedstat("\n"));
}

TEST(ProcStat, StatmResidentPages) {
    EXPECT_EQ(parse_statm_resident("1162315 80186 6950 4711 0 90035 0\n"), 80186u);
    EXPECT_EQ(parse_statm_resident("0 0 0 0 0 0 0\n"), 0u);  // a kernel thread
    // Here a negative count is refused, whereas stat's reads as 0.
    for (std::string_view text : {"", "1162315\n", "1 x 3\n", "1 -5 3\n"}) {
        EXPECT_FALSE(parse_statm_resident(text)) << text;
    }
}

}  // namespace
}  // namespace kuv
