// The four batch commands under one table of file-system faults, injected through the services'
// file layer: whatever goes wrong, each item asked for is either in the vault (listed, whole,
// with everything written into it during the move) or where it was (whole), never both and
// never neither; the reply counts exactly what the list holds, and "not_moved" names exactly
// the rest, with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/command_table.h"
#include "core/process/fake_process_table.h"
#include "tests/quarantine/vault_fixture.h"
#include "tests/test_support/command_call.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileOps;
using test::read_file;
using test::write_file;

// What an item holds: each file's path below it and its bytes ("" for a plain file item).
using Contents = std::map<std::string, std::string>;

Contents contents_of(const fs::path& item) {
    Contents out;
    if (!fs::is_directory(fs::symlink_status(item))) {
        out[""] = read_file(item);
        return out;
    }
    for (const auto& e : fs::recursive_directory_iterator(item)) {
        if (!e.is_regular_file()) continue;
        // The big sparse file by its length: reading it whole would only read zeros.
        out[e.path().lexically_relative(item).string()] =
            e.path().filename() == "blob" ? std::to_string(e.file_size()) : read_file(e.path());
    }
    return out;
}

// A home with two big stale artefact folders outside any repository and two autostart entries
// whose programs sit in a hidden folder of the home (flagged), as a scan would see them 60
// days from now.
struct BatchHome {
    test::TempDir tmp;
    fs::path home = tmp / "home";
    fs::path code = home / "code";
    std::vector<fs::path> folders = {code / "app" / "node_modules", code / "lib" / "node_modules"};
    std::vector<fs::path> jobs = {home / ".config" / "autostart" / "agent-a.desktop",
                                  home / ".config" / "autostart" / "agent-b.desktop"};

    BatchHome() {
        for (const auto& folder : folders) {
            // Three files of 400 KiB: a finding of more than 1 MB, copied in several steps.
            for (int n = 0; n < 3; ++n)
                write_file(folder / ("f" + std::to_string(n) + ".bin"),
                           std::string(400 * 1024, static_cast<char>('a' + n)));
            write_file(folder / "pkg" / "index.js", "module.exports = 1;\n");
            // Above 300 MiB: big enough to be judged worth reclaiming.
            write_file(folder / "blob", "");
            fs::resize_file(folder / "blob", 301u << 20);
        }
        for (const auto& job : jobs) {
            const fs::path program = home / ".agent" / job.stem();
            write_file(program, "#!/bin/sh\n");
            fs::permissions(program, fs::perms::owner_all);
            write_file(job, "[Desktop Entry]\nName=Agent\nExec=" + program.string() + "\n");
        }
    }

    Services services(std::shared_ptr<FileOps> ops) const {
        Services s;
        s.env = std::make_shared<MapEnvironment>(std::map<std::string, std::string>{
            {"HOME", home.string()}, {"XDG_CONFIG_HOME", ""}, {"PATH", (tmp / "bin").string()}});
        s.clock = std::make_shared<FixedClock>(std::chrono::system_clock::now() +
                                               std::chrono::hours(24 * 60));
        s.new_process_table = [] {
            ProcessInfo init;
            init.pid = 1;
            init.name = "init";
            return std::make_unique<FakeProcessTable>(std::vector<ProcessInfo>{init});
        };
        s.file_ops = std::move(ops);
        return s;
    }
};

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(p.string());
    return out;
}

// One batch command: the items it is asked to move in the home, its arguments, and the count
// and bytes its reply gives (bytes only where the reply has them).
struct Command {
    const char* name;
    bool judged;  ///< its items are judged by a scan, not only named by the caller
    std::function<std::vector<fs::path>(const BatchHome&)> items;
    std::function<Json(const BatchHome&, const std::vector<fs::path>&)> args;
    std::function<std::pair<std::uint64_t, std::optional<std::uint64_t>>(const Json&)> read;
};

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"kuv_quarantine_caches", false, [](const BatchHome& h) { return h.folders; },
         [](const BatchHome&, const std::vector<fs::path>& items) {
             return Json{{"paths", texts(items)}, {"outcomes", true}};
         },
         [](const Json& r) {
             return std::pair{r[2].get<std::uint64_t>(),
                              std::optional<std::uint64_t>(r[0].get<std::uint64_t>())};
         }},
        {"kuv_sweep_sludge", true, [](const BatchHome& h) { return h.folders; },
         [](const BatchHome& h, const std::vector<fs::path>& items) {
             return Json{
                 {"targetDir", h.code.string()}, {"paths", texts(items)}, {"outcomes", true}};
         },
         [](const Json& r) {
             return std::pair{r[2].get<std::uint64_t>(),
                              std::optional<std::uint64_t>(r[0].get<std::uint64_t>())};
         }},
        {"kuv_quarantine_security", true, [](const BatchHome& h) { return h.jobs; },
         [](const BatchHome&, const std::vector<fs::path>& items) {
             return Json{{"paths", texts(items)}, {"outcomes", true}};
         },
         [](const Json& r) {
             return std::pair{r.get<std::uint64_t>(), std::optional<std::uint64_t>()};
         }},
        {"kuv_sweep", true,
         // Folders move first, then job files.
         [](const BatchHome& h) {
             return std::vector<fs::path>{h.folders[0], h.folders[1], h.jobs[0]};
         },
         [](const BatchHome& h, const std::vector<fs::path>& items) {
             return Json{
                 {"targetDir", h.code.string()}, {"paths", texts(items)}, {"outcomes", true}};
         },
         [](const Json& r) {
             return std::pair{r["items_quarantined"].get<std::uint64_t>(),
                              std::optional<std::uint64_t>(r["bytes_freed"].get<std::uint64_t>())};
         }},
    };
    return table;
}

// What each item must hold wherever it ends up: its files as they were before the command plus
// everything written into it since. An item the test itself takes away has no entry.
using Expected = std::map<fs::path, Contents>;

bool is_folder_item(const fs::path& item) {
    return item.filename() == "node_modules";
}

// Writes into every item still at its place, as a process working in it would: a new file in a
// folder, a line added to a file. Notes what it wrote in `expected`.
void write_into(const std::vector<fs::path>& items, int n, Expected& expected) {
    for (const auto& item : items) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(item, ec))) continue;
        if (is_folder_item(item)) {
            const std::string name = "pkg/new" + std::to_string(n) + ".js";
            write_file(item / name, std::to_string(n));
            expected[item][name] = std::to_string(n);
        } else {
            const std::string body = read_file(item) + "# " + std::to_string(n) + "\n";
            write_file(item, body);
            expected[item][""] = body;
        }
    }
}

// A fault: how it is set up on the file layer (given the items in the order the command moves
// them) and the reason an item must stay for, or nothing where it must move.
struct Fault {
    const char* name;
    std::function<void(FaultyFileOps&, const std::vector<fs::path>&, Expected&)> arm;
    std::function<std::optional<std::string>(const fs::path& item, bool last, bool judged)> stays;
};

std::optional<std::string> moves(const fs::path&, bool, bool) {
    return std::nullopt;
}

const std::vector<Fault>& faults() {
    static const std::vector<Fault> table = {
        {"no fault", [](FaultyFileOps&, const std::vector<fs::path>&, Expected&) {}, moves},
        {"every rename crosses file systems (EXDEV)",
         [](FaultyFileOps& ops, const std::vector<fs::path>&, Expected&) {
             ops.cross_device = true;
         },
         moves},
        {"the vault's disk is full (EXDEV, then ENOSPC)",
         [](FaultyFileOps& ops, const std::vector<fs::path>&, Expected&) {
             ops.cross_device = true;
             ops.space_left = 0;
         },
         [](const fs::path&, bool, bool) {
             return std::optional<std::string>("No space left on device");
         }},
        {"renaming is refused (EACCES)",
         [](FaultyFileOps& ops, const std::vector<fs::path>&, Expected&) {
             ops.rename_error = std::make_error_code(std::errc::permission_denied);
         },
         [](const fs::path&, bool, bool) {
             return std::optional<std::string>("Permission denied");
         }},
        {"the source cannot be emptied after the copy (EXDEV, then EACCES)",
         [](FaultyFileOps& ops, const std::vector<fs::path>& items, Expected&) {
             ops.cross_device = true;
             ops.failing_remove = "f1.bin";
             ops.failing_remove_in = items;
             ops.remove_error = std::make_error_code(std::errc::permission_denied);
         },
         [](const fs::path& item, bool, bool) {
             return is_folder_item(item) ? std::optional<std::string>("Permission denied")
                                         : std::nullopt;
         }},
        {"the last item vanishes before its turn",
         [](FaultyFileOps& ops, const std::vector<fs::path>& items, Expected& expected) {
             expected.erase(items.back());
             ops.before_step = [last = items.back()](int n) {
                 if (n == 1) fs::remove_all(last);
             };
         },
         [](const fs::path&, bool last, bool) {
             return last ? std::optional<std::string>("Target path does not exist") : std::nullopt;
         }},
        {"the last item becomes a dangling link before its turn",
         [](FaultyFileOps& ops, const std::vector<fs::path>& items, Expected& expected) {
             expected.erase(items.back());
             ops.before_step = [last = items.back()](int n) {
                 if (n != 1) return;
                 fs::remove_all(last);
                 fs::create_symlink(last.parent_path() / "nowhere", last);
             };
         },
         [](const fs::path&, bool last, bool) {
             return last ? std::optional<std::string>("Target path does not exist") : std::nullopt;
         }},
        // What a caller names moves whatever it is; what a scan judged must still be that.
        {"the last item is replaced by a file before its turn",
         [](FaultyFileOps& ops, const std::vector<fs::path>& items, Expected& expected) {
             const fs::path last = items.back();
             expected[last.string() + ".old"] = expected[last];
             expected[last] = {{"", "someone else's"}};
             ops.before_step = [last](int n) {
                 if (n != 1) return;
                 // Set aside rather than deleted: a new file could get the old inode number.
                 fs::rename(last, last.string() + ".old");
                 write_file(last, "someone else's");
             };
         },
         [](const fs::path&, bool last, bool judged) {
             return last && judged
                        ? std::optional<std::string>("Changed since it was judged, not moved")
                        : std::nullopt;
         }},
        {"a writer adds to every item during moves across file systems",
         [](FaultyFileOps& ops, const std::vector<fs::path>& items, Expected& expected) {
             ops.cross_device = true;
             ops.before_step = [items, &expected, written = 0](int) mutable {
                 if (written < 40) write_into(items, written++, expected);
             };
         },
         moves},
    };
    return table;
}

TEST(BatchFaults, EachItemIsInTheVaultOrWhereItWasWholeAndTheReplySaysWhich) {
    for (const auto& command : commands()) {
        for (const auto& fault : faults()) {
            SCOPED_TRACE(::testing::Message() << command.name << ", " << fault.name);
            BatchHome h;
            const std::vector<fs::path> items = command.items(h);
            Expected expected;
            for (const auto& item : items)
                expected[item] = contents_of(item);
            auto ops = std::make_shared<FaultyFileOps>();
            fault.arm(*ops, items, expected);

            const auto reply = test::call_command(make_command_table(h.services(ops)), command.name,
                                                  command.args(h, items));
            ASSERT_TRUE(reply) << reply.error();
            const auto listed =
                test::call_command(make_command_table(h.services(Services{}.file_ops)),
                                   "kuv_quarantine_list", Json::object());
            ASSERT_TRUE(listed) << listed.error();

            std::map<std::string, Json> in_vault;
            std::uint64_t listed_bytes = 0;
            for (const auto& entry : *listed) {
                in_vault[entry["original_path"].get<std::string>()] = entry;
                // Job files are moved, not reclaimed space: no reply counts their bytes.
                if (entry["item_type"] != "suspicious_launch_agent")
                    listed_bytes += entry["size_bytes"].get<std::uint64_t>();
            }
            std::map<std::string, std::string> not_moved;
            for (const auto& item : (*reply)["not_moved"])
                not_moved[item["path"].get<std::string>()] = item["error"].get<std::string>();
            const auto [count, bytes] = command.read((*reply)["reply"]);
            EXPECT_EQ(count, listed->size()) << reply->dump();
            if (bytes) {
                EXPECT_EQ(*bytes, listed_bytes);
            }
            EXPECT_EQ(in_vault.size() + not_moved.size(), items.size()) << reply->dump();

            for (std::size_t i = 0; i < items.size(); ++i) {
                const fs::path& item = items[i];
                SCOPED_TRACE(item.string());
                const auto want = fault.stays(item, i + 1 == items.size(), command.judged);
                const auto entry = in_vault.find(item.string());
                if (want) {
                    EXPECT_EQ(entry, in_vault.end());
                    EXPECT_EQ(not_moved[item.string()], *want);
                } else {
                    EXPECT_NE(entry, in_vault.end());
                    EXPECT_FALSE(not_moved.contains(item.string())) << not_moved[item.string()];
                }
                const auto held = expected.find(item);
                if (held == expected.end()) continue;
                // Nothing lost: the whole item, with what was written during the move, is in
                // one place, and the other holds nothing of it.
                if (entry != in_vault.end()) {
                    EXPECT_FALSE(fs::exists(fs::symlink_status(item)));
                    EXPECT_EQ(contents_of(entry->second["quarantine_path"].get<std::string>()),
                              held->second);
                } else {
                    EXPECT_EQ(contents_of(item), held->second);
                }
            }
            // What a fault set aside stays where it was put, whole.
            for (const auto& [path, held] : expected) {
                if (std::find(items.begin(), items.end(), path) != items.end()) continue;
                EXPECT_EQ(contents_of(path), held) << path;
            }
        }
    }
}

}  // namespace
}  // namespace kuv
