#include "core/process/system_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace kuv {
namespace {

constexpr std::uint64_t KiB = 1024;

// The head of a real /proc/meminfo.
constexpr std::string_view kMeminfo =
    "MemTotal:       24684012 kB\n"
    "MemFree:        14761772 kB\n"
    "MemAvailable:   17957056 kB\n"
    "Buffers:          204512 kB\n"
    "Cached:          3154044 kB\n"
    "SwapCached:            0 kB\n"
    "SReclaimable:     252120 kB\n"
    "SwapTotal:       2097148 kB\n"
    "SwapFree:        2096124 kB\n"
    "HugePages_Total:       0\n";

TEST(SystemMemory, ReadsTheMachineCountersOfMeminfo) {
    struct Case {
        const char* what;
        std::string text;
        std::uint64_t total, available, swap_total, swap_used;
    };
    const Case cases[] = {
        {"a full file", std::string(kMeminfo), 24684012 * KiB, 17957056 * KiB, 2097148 * KiB,
         1024 * KiB},
        // Kernels before 3.14 have no MemAvailable: free plus the caches the kernel can drop.
        {"no MemAvailable",
         "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 10 kB\nCached: 200 kB\nSReclaimable: 5 kB\n",
         1000 * KiB, 315 * KiB, 0, 0},
        {"more available than total", "MemTotal: 1000 kB\nMemAvailable: 2000 kB\n", 1000 * KiB,
         1000 * KiB, 0, 0},
        {"swap free above swap total", "MemTotal: 8 kB\nSwapTotal: 4 kB\nSwapFree: 9 kB\n", 8 * KiB,
         0, 4 * KiB, 0},
        {"malformed lines around",
         "junk\nMemTotal: 64 kB\nMemAvailable: x kB\n: 5\nMemFree: 16 kB\n", 64 * KiB, 16 * KiB, 0,
         0},
    };
    for (const Case& c : cases) {
        const auto memory = parse_meminfo(c.text);
        ASSERT_TRUE(memory) << c.what;
        EXPECT_EQ(memory->total_bytes, c.total) << c.what;
        EXPECT_EQ(memory->available_bytes, c.available) << c.what;
        EXPECT_EQ(memory->used_bytes, c.total - c.available) << c.what;
        EXPECT_EQ(memory->swap_total_bytes, c.swap_total) << c.what;
        EXPECT_EQ(memory->swap_used_bytes, c.swap_used) << c.what;
    }
    for (std::string_view text :
         {"", "MemFree: 5 kB\n", "MemTotal: kB\n", "MemTotal: 99999999999999999999 kB\n"}) {
        EXPECT_FALSE(parse_meminfo(text)) << text;
    }
}

TEST(SystemMemory, ReplyKeysInOrder) {
    const Json json = system_memory_json({1, 2, 3, 4, 5});
    EXPECT_EQ(json.dump(), R"({"total_bytes":1,"available_bytes":2,"used_bytes":3,)"
                           R"("swap_total_bytes":4,"swap_used_bytes":5})");
}

// One "Key: N kB" figure of the live /proc/meminfo, in bytes.
std::uint64_t meminfo_bytes(const std::string& key) {
    std::ifstream in("/proc/meminfo");
    std::string name;
    std::uint64_t kib = 0;
    std::string unit;
    while (in >> name >> kib) {
        std::getline(in, unit);
        if (name == key + ":") return kib * KiB;
    }
    return 0;
}

TEST(SystemMemory, LiveFiguresAreTheKernels) {
    const auto memory = read_system_memory();
    ASSERT_TRUE(memory) << memory.error();
    // The totals do not move while the machine runs; the rest does, so only its shape is checked.
    EXPECT_EQ(memory->total_bytes, meminfo_bytes("MemTotal"));
    EXPECT_GT(memory->total_bytes, 0u);
    EXPECT_EQ(memory->swap_total_bytes, meminfo_bytes("SwapTotal"));
    EXPECT_GT(memory->available_bytes, 0u);
    EXPECT_EQ(memory->used_bytes + memory->available_bytes, memory->total_bytes);
    EXPECT_LE(memory->swap_used_bytes, memory->swap_total_bytes);
}

}  // namespace
}  // namespace kuv
