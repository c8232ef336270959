// A sweep swaps nothing in: the parent, the walked root or the folder itself is swapped for
// something else at every moment of kuv_sweep_sludge and kuv_sweep (while the walk reads the
// clock, between the verdict and the move, before every change the move makes to the disk, on
// one file system and across two), and whatever the sweep answers, only the folder the walk
// judged can be in the vault.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/commands/command_table.h"
#include "core/process/fake_process_table.h"
#include "core/quarantine/quarantine.h"
#include "tests/quarantine/vault_fixture.h"
#include "tests/scan/scan_fixture.h"
#include "tests/test_support/command_call.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileOps;
using test::read_file;
using test::write_file;

// Numbered moments of one command: every reading of the clock (the walk's, and the vault's
// just before it looks at an item) and every change the vault makes to the disk. At the moment
// numbered `at`, `act` runs once.
struct Moments {
    int at = 0;
    std::function<void()> act;
    int count = 0;
    bool fired = false;
    void tick() {
        if (++count != at || fired) return;
        fired = true;
        act();
    }
};

class MomentClock final : public Clock {
  public:
    MomentClock(TimePoint now, Moments& moments) : now_(now), moments_(moments) {}
    TimePoint now() const override {
        moments_.tick();
        return now_;
    }

  private:
    TimePoint now_;
    Moments& moments_;
};

// The walked folder A holds the judged A/proj/node_modules, 301 MiB and 60 days old; V, outside it,
// holds fresh look-alikes at every level (V/proj/node_modules and V/node_modules).
struct SwapHome {
    test::TempDir tmp;
    fs::path home = tmp / "home";
    fs::path a = tmp / "A";
    fs::path v = tmp / "V";
    TimePoint now = std::chrono::system_clock::now();

    SwapHome() {
        fs::create_directories(home);
        write_file(a / "proj" / "node_modules" / "judged", "judged bytes");
        test::sparse_file(a / "proj" / "node_modules" / "blob", 301u << 20);
        test::age_folder(a / "proj" / "node_modules", 60, now);
        for (const auto& lookalike : {v / "proj" / "node_modules", v / "node_modules"}) {
            write_file(lookalike / "precious", "6bytes");
            test::sparse_file(lookalike / "blob", 2 << 20);
        }
    }

    Services services(Moments& moments, std::shared_ptr<FileOps> ops) const {
        Services s;
        s.env = std::make_shared<MapEnvironment>(
            std::map<std::string, std::string>{{"HOME", home.string()}, {"XDG_CONFIG_HOME", ""}});
        s.clock = std::make_shared<MomentClock>(now, moments);
        s.new_process_table = [] {
            return std::make_unique<FakeProcessTable>(std::vector<ProcessInfo>{test::init_row()});
        };
        s.file_ops = std::move(ops);
        return s;
    }

    // Nothing of V ever moves, and the vault holds either nothing or the judged folder, with
    // the size it was judged at.
    void expect_only_judged_moved(const Json& reply, std::uint64_t moved) const {
        for (const auto& lookalike : {v / "proj" / "node_modules", v / "node_modules"}) {
            EXPECT_EQ(read_file(lookalike / "precious"), "6bytes");
        }
        const auto vault = open_vault(MapEnvironment({{"HOME", home.string()}}));
        ASSERT_TRUE(vault);
        const auto listed = list_vault(*vault, real_file_ops());
        EXPECT_EQ(listed.size(), moved) << reply.dump();
        for (const auto& entry : listed) {
            EXPECT_EQ(read_file(fs::path(entry.quarantine_path) / "judged"), "judged bytes");
            EXPECT_EQ(entry.size_bytes, (301u << 20) + 12u);
            EXPECT_EQ(entry.original_path, (a / "proj" / "node_modules").string());
        }
    }
};

struct Swap {
    const char* name;
    std::function<void(const SwapHome&)> apply;
};

const std::vector<Swap>& swaps() {
    static const std::vector<Swap> table = {
        {"parent becomes a link to the outside",
         [](const SwapHome& s) {
             fs::rename(s.a / "proj", s.a / "proj.real");
             fs::create_directory_symlink(s.v, s.a / "proj");
         }},
        {"root becomes a link to the outside",
         [](const SwapHome& s) {
             fs::rename(s.a, s.tmp / "A.real");
             fs::create_directory_symlink(s.v, s.a);
         }},
        {"parent replaced by another real folder",
         [](const SwapHome& s) {
             fs::rename(s.a / "proj", s.a / "proj.real");
             write_file(s.a / "proj" / "node_modules" / "precious", "fresh");
         }},
        {"folder replaced by a link to the outside",
         [](const SwapHome& s) {
             fs::rename(s.a / "proj" / "node_modules", s.a / "proj" / "nm.real");
             fs::create_directory_symlink(s.v / "node_modules", s.a / "proj" / "node_modules");
         }},
        {"parent moved away whole",
         [](const SwapHome& s) { fs::rename(s.a / "proj", s.tmp / "elsewhere"); }},
    };
    return table;
}

struct Sweep {
    const char* command;
    std::function<Json(const SwapHome&)> args;
    std::function<std::uint64_t(const Json&)> moved;
};

const std::vector<Sweep>& sweeps() {
    static const std::vector<Sweep> table = {
        {"kuv_sweep_sludge",
         [](const SwapHome& s) {
             return Json{{"targetDir", s.a.string()}, {"outcomes", true}};
         },
         [](const Json& reply) { return reply["reply"][2].get<std::uint64_t>(); }},
        // Only the artefact is chosen: the job files of the machine's own folders stay out.
        {"kuv_sweep",
         [](const SwapHome& s) {
             return Json{{"targetDir", s.a.string()},
                         {"paths", Json::array({(s.a / "proj" / "node_modules").string()})},
                         {"outcomes", true}};
         },
         [](const Json& reply) {
             return reply["reply"]["items_quarantined"].get<std::uint64_t>();
         }},
    };
    return table;
}

void swap_at_every_moment(const Sweep& sweep) {
    for (const bool cross_device : {false, true}) {
        for (const auto& swap : swaps()) {
            int moments_seen = 0;
            int judged_moved = 0;
            for (int at = 1;; ++at) {
                SCOPED_TRACE(::testing::Message()
                             << sweep.command << ", " << swap.name << ", cross_device "
                             << cross_device << ", moment " << at);
                SwapHome s;
                Moments moments;
                moments.at = at;
                moments.act = [&] {
                    // Once the judged folder is in the vault there may be nothing to swap.
                    try {
                        swap.apply(s);
                    } catch (const fs::filesystem_error&) {
                    }
                };
                auto ops = std::make_shared<FaultyFileOps>();
                ops->cross_device = cross_device;
                ops->before_step = [&](int) { moments.tick(); };
                const auto reply = test::call_command(make_command_table(s.services(moments, ops)),
                                                      sweep.command, sweep.args(s));
                ASSERT_TRUE(reply) << reply.error();
                const std::uint64_t moved = sweep.moved(*reply);
                EXPECT_LE(moved, 1u);
                s.expect_only_judged_moved(*reply, moved);
                judged_moved += static_cast<int>(moved);
                moments_seen = moments.count;
                if (!moments.fired) break;
            }
            // The walk's clock, the vault's look at the item and each of its steps; and a swap
            // after the move is done leaves the judged folder in the vault.
            EXPECT_GE(moments_seen, 5);
            EXPECT_GT(judged_moved, 0);
        }
    }
}

TEST(SweepSwap, SludgeSweepMovesNothingButTheJudgedFolderWhateverIsSwappedWhen) {
    swap_at_every_moment(sweeps()[0]);
}

TEST(SweepSwap, MachineSweepMovesNothingButTheJudgedFolderWhateverIsSwappedWhen) {
    swap_at_every_moment(sweeps()[1]);
}

}  // namespace
}  // namespace kuv
