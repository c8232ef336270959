/*
 * Runs kuv's subcommands as a person would, on a throwaway home folder, and compares reports,
 * error lines and exit codes, then checks on disk or in /proc what was really changed. Home builds
 * the folders and the environment, write_manifest fills its vault, and expect_refused runs tables
 * of commands that must fail. Questions are answered through run_kuv_on_terminal, whose callback
 * lets a test change folders or processes while the prompt waits. The process tests start real
 * children and follow them through Linux's /proc, so each child has an owner that ends it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "core/support/json.h"
#include "tests/cli/pty_run.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;
using test::run_kuv;

constexpr std::uint64_t MIB = 1024 * 1024;

// A home folder with one project: a 400 MiB node_modules untouched for 40 days (reclaimable)
// and a fresh 2 MiB target (kept). Files are sparse, so the fixture costs no disk space.
class Home {
  public:
    // Files come first and the age last, because creating big.bin inside node_modules would set
    // the folder's time back to now. The age is 40 days and a half (3,456,000 + 43,200 seconds),
    // so the reports say "40 days" however long the test takes to get there.
    Home() {
        sparse_file(node_modules() / "big.bin", 400 * MIB);
        sparse_file(project() / "target" / "out.bin", 2 * MIB);
        set_age(node_modules(), 40 * 86400 + 43200);
    }

    fs::path home() const { return dir_ / "home"; }
    fs::path dev() const { return home() / "dev"; }
    fs::path project() const { return dev() / "app"; }
    fs::path node_modules() const { return project() / "node_modules"; }
    // Where kuv is expected to keep its vault under HOME. The tests write manifests here directly,
    // and the test of `vault path` checks that kuv names the same folder.
    fs::path vault() const { return home() / ".kuv" / "quarantine"; }

    // COLUMNS and NO_COLOR are present but empty, which suits piped runs. Terminal tests take a
    // copy and erase them or set their own values, as width and colour are then part of what is
    // looked at.
    std::map<std::string, std::string> env() const {
        return {{"HOME", home().string()}, {"USERPROFILE", ""}, {"COLUMNS", ""}, {"NO_COLOR", ""}};
    }

    // Entries in extra win over those of env(), so a test can change one variable, such as
    // COLUMNS, and keep the temporary HOME.
    test::CliRun kuv(const std::vector<std::string>& args,
                     std::map<std::string, std::string> extra = {}) const {
        auto vars = env();
        for (auto& [k, v] : extra)
            vars[k] = v;
        return run_kuv(args, "", vars);
    }

    // The stream only creates the file, and its own scope closes it before the size is set.
    // Growing an empty file writes no data, yet its reported length is the full size. An existing
    // file is emptied first.
    static void sparse_file(const fs::path& path, std::uint64_t size) {
        fs::create_directories(path.parent_path());
        { std::ofstream touch(path); }
        fs::resize_file(path, size);
    }

    // Sets both access and modification time to the given number of seconds ago; 0 means now. The
    // assertion ends this function alone, not the calling test. It needs a function returning
    // void, which is why the constructor calls this rather than asserting itself.
    static void set_age(const fs::path& path, long seconds) {
        const timeval when{std::time(nullptr) - seconds, 0};
        const timeval times[2] = {when, when};
        ASSERT_EQ(::utimes(path.c_str(), times), 0);
    }

  private:
    test::TempDir dir_;
};

// A terminal turns each "\n" written into "\r\n", which would break comparisons with text that
// spans lines. Only that pair is changed: "a\r\nb\rc" becomes "a\nb\rc", since a lone "\r" is a
// cursor move and not a line end.
std::string normalise_newlines(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

TEST(CliScan, GoldenReportOfAProjectFolder) {
    Home home;
    auto run = home.kuv({"scan", home.dev().string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The zombie list depends on the machine running the test; everything else is fixed.
    const auto zombies = run.out.find("Runaway processes (");
    ASSERT_NE(zombies, std::string::npos) << run.out;
    // The 2 MiB target folder is absent on purpose: the scan lists what can be reclaimed, and that
    // folder is fresh. The comparison ends where the process list begins.
    EXPECT_EQ(run.out.substr(0, zombies),
              "Reclaimable: 400.0 MiB in 1 folder\n"
              "  npm_node_modules  400.0 MiB  1 folder\n"
              "\n"
              "Build artefacts (1)\n"
              "  400.0 MiB  npm_node_modules  ~/dev/app/node_modules\n"
              "    Repository untouched for 40 days with clean working tree. Reclaims 400.0 MB. "
              "(no git repository; folder age)\n"
              "\n");
    // The section after the process list is fixed again, so it is compared from the end of the
    // output.
    EXPECT_TRUE(run.out.ends_with("\nFlagged login entries (0)\n  none\n")) << run.out;
}

TEST(CliSludge, GoldenMeasurementAndMissingFolder) {
    Home home;
    auto run = home.kuv({"sludge", home.dev().string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Two folders are measured but one is reclaimable, so the fresh one must turn up under "Kept"
    // with its reason and stay out of the 400.0 MiB total.
    EXPECT_EQ(run.out,
              "Measured 2 artefact folders under ~/dev.\n"
              "Reclaimable: 400.0 MiB in 1 folder\n"
              "  npm_node_modules  400.0 MiB  1 folder\n"
              "\n"
              "  400.0 MiB  npm_node_modules  ~/dev/app/node_modules\n"
              "    Repository untouched for 40 days with clean working tree. Reclaims 400.0 MB. "
              "(no git repository; folder age)\n"
              "\n"
              "Kept: 1 folder\n"
              "  2.0 MiB  cargo_target  ~/dev/app/target\n"
              "    Kept: recently active\n");
    EXPECT_EQ(run.err, "");

    // Without DIR and without any standard project folder, the working folder is what was
    // walked, and the output says so instead of naming "the project roots".
    const fs::path empty_home = home.home() / "bare";
    fs::create_directories(empty_home);
    auto env = home.env();
    env["HOME"] = empty_home.string();
    auto fallback = test::run_kuv({"sludge"}, "", env);
    ASSERT_EQ(fallback.exit_code, 0) << fallback.err;
    // How much is measured depends on the folder the tests are started in, so just the opening
    // word and the explanation are compared.
    EXPECT_TRUE(fallback.out.starts_with("Measured ")) << fallback.out;
    EXPECT_NE(fallback.out.find("(the working folder: no project folder exists under HOME)"),
              std::string::npos)
        << fallback.out;
}

// A command refused: its exit code and its whole stderr, and nothing on stdout.
struct Refusal {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
};

// The cases run one after another on the same home, so none may change it. Callers check this
// afterwards by looking for a folder or vault item that a wrongly accepted command would have
// removed. Failures do not stop the loop, and the trace tells which case they belong to.
void expect_refused(const Home& home, const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
        auto run = home.kuv(c.args);
        SCOPED_TRACE(c.err);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// Exit codes: 1 when the command failed or its target does not exist, 2 for usage errors; every
// error line names its subcommand.
TEST(CliErrors, ExitCodesAndTheSubcommandOnEveryErrorLine) {
    Home home;
    const std::string missing = (home.home() / "no-such-folder").string();
    const std::string file = (home.project() / "notes.txt").string();
    test::write_file(file, "a file, not a folder\n");
    // PID 4294967295 is 2^32 - 1, the largest that passes as a number, and far above what Linux
    // hands out. These cases therefore get past the argument check and fail at the lookup, with
    // exit code 1 instead of 2.
    expect_refused(
        home,
        {
            {{"sludge", missing}, 1, "kuv sludge: " + missing + " does not exist\n"},
            {{"scan", missing}, 1, "kuv scan: " + missing + " does not exist\n"},
            {{"sweep", missing, "--yes"}, 1, "kuv sweep: " + missing + " does not exist\n"},
            // A file has no artefact folders to find; "measured 0" would read as an answer.
            {{"sludge", file}, 1, "kuv sludge: " + file + " is not a folder\n"},
            {{"metrics", file}, 1, "kuv metrics: " + file + " is not a folder\n"},
            {{"vault", "restore", "x", "--to", ""}, 2, "kuv vault restore: --to needs a folder\n"},
            {{"vault", "restore", "x", "--to", file},
             1,
             "kuv vault restore: --to " + file + " is not a folder\n"},
            {{"stop", "4294967295", "--yes"},
             1,
             "kuv stop: no process was asked to close: PID 4294967295 and its descendants are gone "
             "or out of reach\n"},
            {{"resume", "4294967295"},
             1,
             "kuv resume: no process was resumed: PID 4294967295 and its descendants are gone or "
             "out of reach\n"},
            {{"inspect", "4294967295"},
             1,
             "kuv inspect: Process PID 4294967295 not found or has exited.\n"},
            // An unset variable in a script must not mean "every project folder".
            {{"sludge", ""},
             2,
             "kuv sludge: DIR is empty; leave it out to use the project folders under HOME\n"
             "Run 'kuv sludge --help' for usage.\n"},
            {{"sweep", "  ", "--yes"},
             2,
             "kuv sweep: DIR is empty; leave it out to use the project folders under HOME\n"
             "Run 'kuv sweep --help' for usage.\n"},
            {{"inspect"}, 2, "kuv inspect: PID is required\nRun 'kuv inspect --help' for usage.\n"},
            {{"vault", "restore"},
             2,
             "kuv vault restore: ID is required\nRun 'kuv vault restore --help' for usage.\n"},
        });
    // Two of the refused sweeps carried --yes. Had the missing or blank DIR fallen back to the
    // project folders under HOME, this folder would now be in the vault.
    EXPECT_TRUE(fs::exists(home.node_modules()));
}

// Both ids begin with "2025", so that beginning is ambiguous while "20250101" names one item. The
// older entry comes first in the file, so a list with the newest on top must have been sorted.
// Only the older one has a file in the vault; the other exists in the manifest alone. The sizes
// are exact: 3145728 bytes are 3.0 MiB and 1610612736 are 1.5 GiB.
void write_manifest(const Home& home) {
    const std::string vault = home.vault().string();
    test::write_file(home.vault() / "20250101_090000_target", "x");
    test::write_file(home.vault() / "manifest.json", R"({"entries": [
  {"id": "20250101_090000_target", "original_path": ")" + home.project().string() +
                                                         R"(/target",
   "quarantine_path": ")" + vault + R"(/20250101_090000_target",
   "timestamp": "2025-01-01T09:00:00+00:00", "size_bytes": 3145728, "item_type": "cargo_target"},
  {"id": "20250203_101500_node_modules", "original_path": "/srv/shared/node_modules",
   "quarantine_path": ")" + vault + R"(/20250203_101500_node_modules",
   "timestamp": "2025-02-03T10:15:00+00:00", "size_bytes": 1610612736,
   "item_type": "npm_node_modules"}
]})");
}

// Ids are taken as git takes short hashes; a purge checks every id before it deletes anything.
TEST(CliVault, IdsByTheirBeginningAndAPurgeThatChecksEveryIdFirst) {
    Home home;
    write_manifest(home);
    // In the purge of two ids the good one comes first. A purge that deleted while it was still
    // checking would have removed that item before it met 'bogus'.
    expect_refused(
        home,
        {
            {{"vault", "restore", "2025"},
             1,
             "kuv vault restore: '2025' is ambiguous: 2 vault ids begin with it "
             "(20250101_090000_target, 20250203_101500_node_modules)\n"},
            {{"vault", "restore", "nope"},
             1,
             "kuv vault restore: no vault item has the id 'nope'\n"},
            {{"vault", "purge", "20250101", "bogus", "--yes"},
             1,
             "kuv vault purge: no vault item has the id 'bogus'\nkuv vault purge: nothing was "
             "deleted\n"},
            {{"vault", "purge", "2025", "--yes"},
             1,
             "kuv vault purge: '2025' is ambiguous: 2 vault ids begin with it "
             "(20250101_090000_target, 20250203_101500_node_modules)\nkuv vault purge: nothing was "
             "deleted\n"},
        });
    // The file is still there after a purge with --yes that named it, which shows the ids were all
    // checked beforehand.
    EXPECT_TRUE(fs::exists(home.vault() / "20250101_090000_target"));

    // A unique beginning names its item.
    auto purged = home.kuv({"vault", "purge", "20250101", "--yes"});
    EXPECT_EQ(purged.exit_code, 0) << purged.err;
    EXPECT_FALSE(fs::exists(home.vault() / "20250101_090000_target"));
    auto listed = home.kuv({"vault", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // The manifest must lose the purged entry and keep the other one, even though the other has no
    // file in the vault.
    ASSERT_EQ(Json::parse(listed.out).size(), 1u);
    EXPECT_EQ(Json::parse(listed.out)[0]["id"], "20250203_101500_node_modules");
}

TEST(CliVault, GoldenListNewestFirstAndEmptyVault) {
    Home home;
    // At this point the vault folder does not exist at all, and that counts as empty, not as an
    // error.
    auto empty = home.kuv({"vault"});
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(empty.out, "The vault is empty.\n");

    write_manifest(home);
    auto run = home.kuv({"vault"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The total is 1.5 GiB plus 3 MiB, about 1.503 GiB, shown as 1.5. A path under HOME is
    // shortened to "~", while /srv/shared stays as it is.
    EXPECT_EQ(run.out,
              "ID                               SIZE  MOVED       TYPE              ORIGINAL PATH\n"
              "20250203_101500_node_modules  1.5 GiB  2025-02-03  npm_node_modules  "
              "/srv/shared/node_modules\n"
              "20250101_090000_target        3.0 MiB  2025-01-01  cargo_target      "
              "~/dev/app/target\n"
              "2 items, 1.5 GiB in total. Put one back with: kuv vault restore ID; free the space "
              "for good with: kuv vault purge ID\n");

    auto path = home.kuv({"vault", "path"});
    EXPECT_EQ(path.exit_code, 0);
    EXPECT_EQ(path.out, home.vault().string() + "\n");
}

TEST(CliVault, ACorruptManifestIsNamedAndTheListingFails) {
    Home home;
    test::write_file(home.vault() / "manifest.json", "{\"entries\": [ torn");
    auto run = home.kuv({"vault"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("The vault's manifest could not be read (it is not a valid list of "
                           "vault entries)"),
              std::string::npos)
        << run.out;
    // --json keeps stdout the list the command answers, and says why beside it.
    auto json = home.kuv({"vault", "--json"});
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_EQ(json.out, "[]\n");
    EXPECT_NE(json.err.find("could not be read"), std::string::npos) << json.err;
}

TEST(CliVault, NarrowTerminalsKeepEveryLineWithinForty) {
    Home home;
    write_manifest(home);
    for (const char* columns : {"20", "40", "55", "60"}) {
        auto run = home.kuv({"vault"}, {{"COLUMNS", columns}});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Below 40 columns the table stops shrinking: for "20" the limit is 40, for "55" it is 55.
        const std::size_t limit = std::max<std::size_t>(40, std::stoul(columns));
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("2 items")) continue;  // a sentence, not a table row
            std::size_t width = 0;
            // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). The
            // "…" of a shortened path takes three bytes but one column, so counting bytes would
            // fail lines that fit.
            for (const char c : line)
                width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            EXPECT_LE(width, limit) << columns << ": " << line;
        }
        // The id is 28 characters long and must stay whole at every width, because it is what the
        // user copies into restore or purge.
        EXPECT_NE(run.out.find("20250203_101500_node_modules"), std::string::npos) << run.out;
    }
    // A path cut to fit keeps its start and its last folder whole, with "…" between.
    auto at60 = home.kuv({"vault"}, {{"COLUMNS", "60"}});
    EXPECT_NE(at60.out.find("…/node_modules\n"), std::string::npos) << at60.out;
    // The move date gives way before the path does, and is there on a common terminal.
    auto at80 = home.kuv({"vault"}, {{"COLUMNS", "80"}});
    EXPECT_NE(at80.out.find("  2025-02-03  "), std::string::npos) << at80.out;
}

TEST(CliSludge, SweepWithYesMovesIntoTheVaultAndRestoreBringsItBack) {
    Home home;
    // With --yes the sweep needs no terminal, so this run goes through a pipe.
    auto sweep = home.kuv({"sludge", home.dev().string(), "--sweep", "--yes"});
    ASSERT_EQ(sweep.exit_code, 0) << sweep.err;
    EXPECT_NE(sweep.out.find("Moved 1 folder (400.0 MiB) into the vault."), std::string::npos)
        << sweep.out;
    EXPECT_FALSE(fs::exists(home.node_modules()));

    auto listed = home.kuv({"vault", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const Json entries = Json::parse(listed.out);
    ASSERT_EQ(entries.size(), 1u);
    // The full path is recorded, not the "~" form the reports show, as restore has to find the
    // place again.
    EXPECT_EQ(entries[0]["original_path"], home.node_modules().string());

    auto restored = home.kuv({"vault", "restore", entries[0]["id"].get<std::string>()});
    EXPECT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(restored.out, "Restored ~/dev/app/node_modules\n");
    // Looking for the file inside shows that the contents came back, not just an empty folder of
    // that name.
    EXPECT_TRUE(fs::exists(home.node_modules() / "big.bin"));

    // The first restore took the entry out of the manifest, so the same id is now unknown and the
    // command fails without touching the folder.
    auto again = home.kuv({"vault", "restore", entries[0]["id"].get<std::string>()});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "kuv vault restore: no vault item has the id '" +
                             entries[0]["id"].get<std::string>() + "'\n");
}

TEST(CliJson, EqualsWhatKuvCallPrintsForTheSameCommand) {
    Home home;
    write_manifest(home);
    const std::string dev = home.dev().string();
    // Each case is run twice on the same home, first in its human form and then through call. The
    // commands just read or are refused (an unknown id, a PID nobody has), so the first run cannot
    // change the answer of the second.
    const struct {
        std::vector<std::string> human;
        std::vector<std::string> call;
    } cases[] = {
        {{"vault", "--json"}, {"call", "kuv_quarantine_list"}},
        {{"vault", "path", "--json"}, {"call", "kuv_get_quarantine_path"}},
        {{"vault", "restore", "nope", "--json"},
         {"call", "kuv_quarantine_restore", R"({"id":"nope"})"}},
        {{"sludge", dev, "--json"},
         {"call", "kuv_measure_sludge", Json{{"targetDir", dev}}.dump()}},
        {{"inspect", "4294967295", "--json"},
         {"call", "kuv_inspect_process", R"({"pid":4294967295})"}},
        {{"resume", "4294967295", "--json"}, {"call", "kuv_thaw_process", R"({"pid":4294967295})"}},
    };
    for (const auto& c : cases) {
        auto human = home.kuv(c.human);
        auto call = home.kuv(c.call);
        EXPECT_EQ(human.exit_code, call.exit_code) << c.human[0];
        EXPECT_EQ(human.out, call.out) << c.human[0];
        EXPECT_EQ(human.err, call.err) << c.human[0];
    }

    // The scan also lists the machine's zombies, which may change between two runs.
    auto human = home.kuv({"scan", dev, "--json"});
    auto call = home.kuv({"call", "kuv_scan", Json{{"targetDir", dev}}.dump()});
    ASSERT_EQ(human.exit_code, call.exit_code) << human.err;
    // A scan that fails must fail with the same code both ways, which is checked above; there is
    // no report to parse then.
    if (human.exit_code == 0) {
        Json a = Json::parse(human.out), b = Json::parse(call.out);
        // The list and its count both follow the machine's processes, so both have to go before
        // the rest can be compared.
        for (Json* j : {&a, &b}) {
            j->erase("zombie_items");
            j->erase("zombie_procs_count");
        }
        EXPECT_EQ(a, b);
        EXPECT_TRUE(human.out.ends_with("}\n"));
    }
}

TEST(CliConfirm, ChangesAreRefusedWithoutATerminalUnlessYes) {
    Home home;
    // --json does not count as consent: the second case must be refused like the first. Nor does a
    // missing terminal mean yes.
    const std::vector<std::vector<std::string>> cases{
        {"sweep", home.dev().string()},
        {"sweep", home.dev().string(), "--json"},
        {"sludge", home.dev().string(), "--sweep"},
        {"chill"},
    };
    for (const auto& args : cases) {
        auto run = home.kuv(args);
        EXPECT_EQ(run.exit_code, 2) << args[0];
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("--yes"), std::string::npos) << run.err;
    }
    // A refusal leaves no trace: the folder is in place and no manifest was begun.
    EXPECT_TRUE(fs::exists(home.node_modules() / "big.bin"));
    EXPECT_FALSE(fs::exists(home.vault() / "manifest.json"));
}

TEST(CliConfirm, TerminalAnswerDecidesWhetherTheSludgeIsMoved) {
    Home home;
    auto env = home.env();
    env.erase("COLUMNS");
    env.erase("NO_COLOR");
    const std::vector<std::string> args{"sludge", home.dev().string(), "--sweep"};

    // The declined run has to come first. It must leave the folder where it is, or the accepted
    // run below would find nothing to move.
    auto declined = test::run_kuv_on_terminal(args, "n\n", "[y/N]", env);
    const std::string screen = normalise_newlines(declined.screen);
    // Answering "n" gives exit code 1, not the 2 of a sweep refused for want of a terminal.
    EXPECT_EQ(declined.exit_code, 1) << screen;
    EXPECT_NE(screen.find("Move this folder into the vault? [y/N]"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Nothing was changed."), std::string::npos) << screen;
    EXPECT_TRUE(fs::exists(home.node_modules() / "big.bin"));

    auto accepted = test::run_kuv_on_terminal(args, "y\n", "[y/N]", env);
    EXPECT_EQ(accepted.exit_code, 0) << accepted.screen;
    EXPECT_NE(accepted.screen.find("Moved 1 folder ("), std::string::npos) << accepted.screen;
    EXPECT_FALSE(fs::exists(home.node_modules()));
}

// What changes while the prompt waits is never acted on beyond what was shown: a folder that
// appeared stays, a shown folder no longer judged reclaimable stays and is named with why.
TEST(CliConsent, SludgeSweepMovesOnlyTheFoldersItShowed) {
    struct Case {
        const char* name;
        std::function<void(const Home&)> meanwhile;
        int exit_code;
        const char* said;
        // The two flags are separate because a folder can be in neither place. After the rename it
        // is gone from its path, so shown_in_place is false, yet it was not put in the vault, so
        // shown_moved is false too.
        bool shown_moved;
        bool shown_in_place;
    };
    // The folder that turns up while the prompt waits, relative to dev. It is as large and nearly
    // as old as the shown one, so its size or age gives no reason to leave it out; it stays
    // because it was not shown.
    const fs::path late = fs::path("late") / "node_modules";
    const Case cases[] = {
        {"a stale folder appears",
         [&](const Home& home) {
             Home::sparse_file(home.dev() / late / "big.bin", 400 * MIB);
             Home::set_age(home.dev() / late, 40 * 86400);
         },
         0, "Moved 1 folder (400.0 MiB) into the vault.", true, false},
        {"the shown folder is worked on again",
         [](const Home& home) { Home::set_age(home.node_modules(), 0); }, 1,
         "No longer judged reclaimable (", false, true},
        {"the shown folder is gone",
         [](const Home& home) { fs::rename(home.node_modules(), home.project() / "elsewhere"); }, 1,
         "No longer among the findings; left alone", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case alters its folders, so each gets a home of its own.
        Home home;
        auto env = home.env();
        env.erase("COLUMNS");
        // Without colour codes the expected sentences appear on the screen unbroken and can be
        // searched for as plain text.
        env["NO_COLOR"] = "1";
        auto run = test::run_kuv_on_terminal({"sludge", home.dev().string(), "--sweep"}, "y\n",
                                             "[y/N]", env, 100, "", [&] {
                                                 c.meanwhile(home);
                                                 return true;
                                             });
        const std::string screen = normalise_newlines(run.screen);
        EXPECT_EQ(run.exit_code, c.exit_code) << screen;
        EXPECT_NE(screen.find(c.said), std::string::npos) << screen;
        EXPECT_EQ(fs::exists(home.node_modules() / "big.bin"), c.shown_in_place) << screen;
        // Never shown, never moved.
        EXPECT_EQ(fs::exists(home.dev() / late / "big.bin"), fs::exists(home.dev() / late))
            << screen;
        // The vault is read back by a separate run, so the check rests on what was recorded and
        // not on what the sweep said of itself.
        const auto listed = home.kuv({"vault", "--json"});
        EXPECT_EQ(Json::parse(listed.out).size(), c.shown_moved ? 1u : 0u) << listed.out;
    }
}

TEST(CliSludge, RelativeFolderIsRecordedAbsoluteSoRestoreFindsItsWayBack) {
    Home home;
    auto env = home.env();
    env.erase("COLUMNS");
    env.erase("NO_COLOR");
    // kuv runs inside dev and is given "./app/". If that were recorded as typed, a restore started
    // from another folder would look in the wrong place. Neither the "./" nor the slash at the end
    // may show up in the stored path.
    auto run = test::run_kuv_on_terminal({"sludge", "./app/", "--sweep"}, "y\n", "[y/N]", env, 100,
                                         home.dev().string());
    ASSERT_EQ(run.exit_code, 0) << run.screen;
    EXPECT_NE(run.screen.find("~/dev/app/node_modules"), std::string::npos) << run.screen;

    auto listed = home.kuv({"vault", "--json"});
    const Json entries = Json::parse(listed.out);
    ASSERT_EQ(entries.size(), 1u) << listed.out;
    EXPECT_EQ(entries[0]["original_path"], home.node_modules().string());
}

TEST(CliColour, OnlyOnATerminalAndNeverWithNoColor) {
    Home home;
    write_manifest(home);
    auto env = home.env();
    env.erase("COLUMNS");
    env.erase("NO_COLOR");
    // `vault` asks nothing, so there is no answer to send and no prompt to wait for.
    auto coloured = test::run_kuv_on_terminal({"vault"}, "", "", env);
    EXPECT_EQ(coloured.exit_code, 0);
    EXPECT_NE(coloured.screen.find("\x1b[1mID"), std::string::npos) << coloured.screen;
    // Colour and bold: SGR sequences. A slow machine may also draw (and erase) the progress
    // line, whose cursor codes are no colour.
    static const std::regex sgr("\x1b\\[[0-9;]*m");
    EXPECT_TRUE(std::regex_search(coloured.screen, sgr));

    // The environment is otherwise the same as for the coloured run, so a difference on the screen
    // comes from this variable.
    env["NO_COLOR"] = "1";
    auto plain = test::run_kuv_on_terminal({"vault"}, "", "", env);
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_FALSE(std::regex_search(plain.screen, sgr)) << plain.screen;
    EXPECT_NE(plain.screen.find("20250203_101500_node_modules"), std::string::npos);

    // Piped output carries no escapes whatever the terminal on stderr.
    auto piped = home.kuv({"vault"});
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
}

TEST(CliUsage, UnknownWordsGetTheNearestSuggestionAndExitTwo) {
    Home home;
    const struct {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"scna"}, "kuv: unknown subcommand 'scna'; did you mean 'scan'?\n"},
        {{"vault", "restor", "x"},
         "kuv vault: unknown subcommand 'restor'; did you mean 'restore'?\n"},
        {{"sludge", "--sweeep"}, "kuv sludge: unknown flag '--sweeep'; did you mean '--sweep'?\n"},
        {{"ps", "--jsn"}, "kuv ps: unknown flag '--jsn'; did you mean '--json'?\n"},
        {{"mem", "extra"}, "kuv mem: unexpected argument 'extra'\n"},
        {{"zzzzzz"}, "kuv: unknown subcommand 'zzzzzz'\n"},
    };
    for (const auto& c : cases) {
        auto run = home.kuv(c.args);
        EXPECT_EQ(run.exit_code, 2) << c.args[0];
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(c.expected)) << run.err;
    }
}

TEST(CliUsage, PidsMustBeWholeNumbersInRange) {
    Home home;
    // 4294967296 is 2^32, one more than the largest number accepted. 0 has to be refused because
    // kill() takes it as the caller's whole process group, and "-1" has to reach the PID check
    // instead of passing for a flag.
    for (const char* pid : {"abc", "-1", "0", "4294967296", "12x", "1.5"}) {
        for (const char* sub : {"inspect", "stop", "pause", "resume"}) {
            auto run = home.kuv({sub, pid});
            EXPECT_EQ(run.exit_code, 2) << sub << " " << pid;
            // `stop` without --yes would also end with 2 when there is no terminal, so the code
            // alone would not show that the PID was at fault. The message does.
            EXPECT_NE(run.err.find("PID must be a whole number"), std::string::npos) << run.err;
        }
    }
}

TEST(CliHelp, DocumentsEveryReadableSubcommandAndTheExitCodes) {
    auto help = run_kuv({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // The exit codes are searched for with their two spaces, so the layout of that table counts as
    // well.
    for (const char* word :
         {"scan", "sweep", "sludge", "vault", "ps", "mem", "inspect", "apps", "stop", "pause",
          "resume", "chill", "0  success", "1  the command failed", "2  usage error"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
}

// A child that sleeps until signalled; reaped by the destructor whatever the test did.
class Sleeper {
  public:
    Sleeper() {
        // The child replaces itself with sleep. If that fails it leaves through _exit, so that it
        // does not go on as a second copy of the test program or run its exit handlers.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Reaping matters as much as killing, as the child would otherwise stay behind as a zombie.
    // Once wait_signal has collected it, the number may belong to another process, so nothing is
    // sent any more.
    ~Sleeper() {
        if (!reaped_) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    std::string id() const { return std::to_string(pid_); }

    // Reads the state letter, the third field of /proc/PID/stat, as in "1234 (sleep) S 1 ...". The
    // name in brackets may itself hold spaces or brackets, so the search starts from the last ')'
    // and skips two characters. Gives '?' when the file is gone or cut short.
    char state() const {
        std::ifstream stat("/proc/" + id() + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto paren = text.rfind(')');
        return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
    }

    // Waits (bounded) for a state change we caused, without asserting on timing.
    bool becomes(char wanted) const {
        // At most 500 waits of 10 ms, about five seconds. The state is read once more at the end,
        // so a change during the last wait still counts.
        for (int i = 0; i < 500 && state() != wanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return state() == wanted;
    }

    // Blocks until the child ends and returns the signal that ended it, or -1 if it exited by
    // itself. If the signal was never sent, this lasts until the 300 seconds of sleep are over.
    // Call it once, as the child is reaped here.
    int wait_signal() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

TEST(CliProcessControl, PauseResumeAndStopARealProcessTree) {
    Home home;
    Sleeper child;
    ASSERT_GT(child.pid(), 0);
    // 'S' is a process sleeping and 'T' one stopped by a signal. Waiting for 'S' first gives the
    // pause a settled child to act on.
    ASSERT_TRUE(child.becomes('S'));

    auto paused = home.kuv({"pause", child.id()});
    EXPECT_EQ(paused.exit_code, 0) << paused.err;
    EXPECT_EQ(paused.out, "Paused 1 process (PID " + child.id() +
                              " and its descendants). Resume with: kuv resume " + child.id() +
                              "\n");
    EXPECT_TRUE(child.becomes('T'));

    auto resumed = home.kuv({"resume", child.id()});
    EXPECT_EQ(resumed.out, "Resumed 1 process (PID " + child.id() + " and its descendants).\n");
    EXPECT_TRUE(child.becomes('S'));

    auto stopped = home.kuv({"stop", child.id(), "--yes"});
    EXPECT_EQ(stopped.out,
              "Asked 1 process to close (PID " + child.id() + " and its descendants).\n");
    // The signal must be SIGTERM, which a program can catch to tidy up. SIGKILL would end the
    // child as well but break the promise that it was asked.
    EXPECT_EQ(child.wait_signal(), SIGTERM);
}

TEST(CliProcessControl, StopShowsTheTreeAsksAndNeverEndsItsOwnCallers) {
    Home home;
    // Without a terminal and without --yes nothing is signalled.
    Sleeper child;
    ASSERT_GT(child.pid(), 0);
    auto refused = home.kuv({"stop", child.id()});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
    // Still asleep, neither stopped nor ended. 'S' is also what an untouched child shows, so this
    // returns without waiting.
    EXPECT_TRUE(child.becomes('S'));

    // On a terminal the tree is shown and "n" leaves it alone.
    auto declined = test::run_kuv_on_terminal({"stop", child.id()}, "n\n", "[y/N]", home.env());
    EXPECT_NE(declined.screen.find(child.id()), std::string::npos) << declined.screen;
    EXPECT_NE(declined.screen.find("sleep"), std::string::npos) << declined.screen;
    EXPECT_EQ(declined.exit_code, 1);
    EXPECT_TRUE(child.becomes('S'));

    // This test runs kuv: a tree holding this process is refused even with --yes, for the
    // pause as well.
    const std::string self = std::to_string(::getpid());
    for (const auto& args : {std::vector<std::string>{"stop", self, "--yes"},
                             std::vector<std::string>{"pause", self}}) {
        auto own = home.kuv(args);
        EXPECT_EQ(own.exit_code, 1) << args[0];
        EXPECT_NE(own.err.find("which KUV runs under; nothing was touched"), std::string::npos)
            << own.err;
    }
    // The same child can be stopped after all, so the refusals above were not due to a process kuv
    // could not reach.
    auto stopped = home.kuv({"stop", child.id(), "--yes"});
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    EXPECT_EQ(child.wait_signal(), SIGTERM);
}

// The children of a process, from the kernel's own list.
std::vector<pid_t> children_of(pid_t pid) {
    // The kernel lists children by the thread that started them, and this reads the list of the
    // main thread. That is enough here, as the shell that is watched has one thread. A missing
    // file gives an empty list.
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> ids;
    for (pid_t id = 0; in >> id;)
        ids.push_back(id);
    return ids;
}

// Waits (bounded) for the children we caused; no timing is asserted.
std::vector<pid_t> wait_for_children(pid_t pid, std::size_t count) {
    // Waits up to 1000 times 10 ms, about ten seconds, and then returns whatever is there. The
    // list may still be too short, so callers check its size.
    for (int i = 0; i < 1000 && children_of(pid).size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return children_of(pid);
}

// Field 22 of /proc/PID/stat: with the pid, names one process.
std::uint64_t start_ticks_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // The text after the last ')' begins with field 3, the state. The loop reads fields 3 to 21
    // and throws them away, so the next one read is field 22.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    std::uint64_t ticks = 0;
    fields >> ticks;
    return ticks;
}

// A zombie does not count as running: it has ended and merely waits for its parent to collect it.
// A process without a stat file does not count either.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

TEST(CliProcessControl, StopAsksOnlyTheTreeItShowedNotWhatJoinedItWhileThePromptWaited) {
    Home home;
    // A shell with one child, which starts a second child once told to.
    int go[2];
    // The pipe becomes the shell's standard input. Its `read line` blocks until the test writes to
    // the other end, so the test decides when the second sleep starts.
    ASSERT_EQ(::pipe(go), 0);
    const pid_t shell = ::fork();
    if (shell == 0) {
        ::dup2(go[0], 0);
        ::close(go[1]);
        ::execlp("sh", "sh", "-c", "sleep 300 & read line; sleep 301 & wait",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(go[0]);
    // Filled by the callback while kuv waits at its prompt, and read once kuv has ended.
    std::vector<pid_t> all;
    // Ends whatever of the test's processes is left, each only while it is still the process
    // the test started (same start time), never a pid reused since.
    struct Reaper {
        pid_t shell;
        std::vector<std::pair<pid_t, std::uint64_t>> started;
        int go;
        // Takes down the start time while the processes are known to be alive, so that each number
        // can later be told from a reuse of it.
        void note(const std::vector<pid_t>& ids) {
            for (pid_t id : ids)
                started.emplace_back(id, start_ticks_of(id));
        }
        ~Reaper() {
            for (const auto& [id, ticks] : started) {
                if (id > 1 && start_ticks_of(id) == ticks) ::kill(id, SIGKILL);
            }
            if (shell > 1) {
                ::kill(shell, SIGKILL);
                ::waitpid(shell, nullptr, 0);
            }
            ::close(go);
        }
    } reaper{shell, {}, go[1]};
    // The first sleep has to be there before kuv starts. The tree it shows is then the shell and
    // one child, the 2 processes expected below.
    const auto first = wait_for_children(shell, 1);
    ASSERT_EQ(first.size(), 1u);
    reaper.note(first);

    const std::string id = std::to_string(shell);
    // The callback releases the shell and returns only after waiting for the second child. By the
    // time the stop is carried out the tree holds three processes, of which two were shown.
    auto run = test::run_kuv_on_terminal({"stop", id}, "y\n", "[y/N]", home.env(), 100, "", [&] {
        (void)!::write(go[1], "go\n", 3);
        all = wait_for_children(shell, 2);
        reaper.note(all);
        return true;
    });
    ASSERT_EQ(all.size(), 2u) << run.screen;
    // The order of the kernel's list is not relied on: the newcomer is the one that is not the
    // first child.
    const pid_t joined = all[0] == first[0] ? all[1] : all[0];
    const std::string screen = normalise_newlines(run.screen);
    EXPECT_EQ(run.exit_code, 0) << screen;
    EXPECT_NE(screen.find("Ask 2 processes to close"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Asked 2 processes to close (PID " + id + " and its descendants)."),
              std::string::npos)
        << screen;
    int status = 0;
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    // waitpid has collected the shell, so its number is free for reuse and the reaper must no
    // longer signal it. Had the assertion above failed, the reaper would still hold the number and
    // end the shell.
    reaper.shell = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // The newcomer outlives its shell and is still asleep at this point, which shows that the stop
    // did not walk the tree afresh after the answer.
    EXPECT_TRUE(running(joined)) << "the process that joined the tree after it was shown";
}

// A shown pid whose start time differs is another process now, and is left alone.
TEST(CliProcessControl, AShownPidWithAnotherStartTimeIsLeftAlone) {
    Home home;
    Sleeper child;
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.becomes('S'));
    const std::uint64_t ticks = start_ticks_of(child.pid());
    ASSERT_GT(ticks, 0u);
    struct Case {
        std::uint64_t shown_ticks;
        const char* reply;
        char state;
    };
    // The order counts. With a start time one tick off the reply is 0 and the child sleeps on;
    // with the right one the reply is 1 and it is stopped. The other way round, the child would
    // already be in 'T' when the first check expects 'S'.
    for (const Case& c : {Case{ticks + 1, "0", 'S'}, Case{ticks, "1", 'T'}}) {
        Json shown = Json::object();
        shown["pid"] = child.pid();
        shown["startTicks"] = c.shown_ticks;
        Json args = Json::object();
        args["pid"] = child.pid();
        args["freezeOnly"] = true;
        args["processes"] = Json::array({shown});
        auto run = home.kuv({"call", "kuv_chill_process", args.dump()});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, std::string(c.reply) + "\n") << c.shown_ticks;
        EXPECT_TRUE(child.becomes(c.state)) << c.shown_ticks;
    }
}

TEST(CliProcess, InspectPsMemAndAppsRenderTheRealMachine) {
    Home home;
    const std::string self = std::to_string(::getpid());
    // The test's own process is the one PID certain to exist, and looking at it changes nothing.
    auto inspect = home.kuv({"inspect", self});
    EXPECT_EQ(inspect.exit_code, 0) << inspect.err;
    EXPECT_NE(inspect.out.find("(PID " + self + ")"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find("Process tree: "), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find("Graceful SIGTERM triage"), std::string::npos) << inspect.out;

    // What these print depends on the machine, so the test asks just for success, a silent stderr
    // and some output.
    for (const char* sub : {"ps", "mem", "apps"}) {
        auto run = home.kuv({sub});
        EXPECT_EQ(run.exit_code, 0) << sub << ": " << run.err;
        EXPECT_EQ(run.err, "") << sub;
        EXPECT_FALSE(run.out.empty()) << sub;
    }
}

TEST(CliOutput, ClosedStdoutEndsWithAnErrorCodeNotASignal) {
    Home home;
    write_manifest(home);
    for (const char* sub : {"vault", "mem"}) {
        int pipe_fds[2];
        // Close-on-exec keeps the pipe's own descriptors out of kuv; the copy that dup2 makes on
        // descriptor 1 does not inherit the flag. With the read end closed before the fork,
        // writing to stdout has no reader from the start.
        ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        ::close(pipe_fds[0]);  // nobody will ever read
        // Forked by hand because kuv's stdout has to be this broken pipe, whereas run_kuv collects
        // the output.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipe_fds[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::setenv("HOME", home.home().c_str(), 1);
            ::execl(test::kuv_path().c_str(), "kuv", sub, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process. A
        // normal exit shows that kuv turned it into an error of its own, and the code 1 rules out
        // the 127 of a failed exec.
        EXPECT_TRUE(WIFEXITED(status)) << sub << " died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1) << sub;
    }
}

}  // namespace
}  // namespace kuv
