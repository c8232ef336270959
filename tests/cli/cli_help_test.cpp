#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support/run_cli.h"

namespace kuv {
namespace {

using test::run_kuv;

// Columns of a help line: its characters (help holds no wide ones).
std::size_t columns(const std::string& line) {
    std::size_t n = 0;
    for (const char c : line)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The names listed under "Subcommands:" in a help text.
std::vector<std::string> subcommands_in(const std::string& help) {
    std::vector<std::string> names;
    bool in_section = false;
    for (const auto& line : lines_of(help)) {
        if (line == "Subcommands:") {
            in_section = true;
        } else if (in_section && line.empty()) {
            break;
        } else if (in_section && line.starts_with("  ") && line[2] != ' ') {
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return names;
}

// Every help kuv has: the top level's and each subcommand's, nested ones included, found by
// following the "Subcommands:" sections so a new subcommand is covered without listing it here.
std::vector<std::pair<std::string, std::string>> every_help() {
    std::vector<std::pair<std::string, std::string>> helps;
    std::vector<std::vector<std::string>> pending{{}};
    while (!pending.empty()) {
        auto words = pending.back();
        pending.pop_back();
        auto args = words;
        args.push_back("--help");
        const auto run = run_kuv(args, "", {{"COLUMNS", "200"}});
        std::string name = "kuv";
        for (const auto& word : words)
            name += " " + word;
        EXPECT_EQ(run.exit_code, 0) << name;
        helps.emplace_back(name, run.out);
        for (const auto& sub : subcommands_in(run.out)) {
            auto deeper = words;
            deeper.push_back(sub);
            pending.push_back(deeper);
        }
    }
    return helps;
}

TEST(CliHelp, EveryHelpFitsEightyColumnsAndTellsTheExitCodesOnce) {
    const auto helps = every_help();
    ASSERT_GT(helps.size(), 20u);
    std::set<std::string> names;
    for (const auto& [name, text] : helps) {
        names.insert(name);
        for (const auto& line : lines_of(text)) {
            EXPECT_LE(columns(line), 80u) << name << ": " << line;
        }
        const bool has_exit_codes = text.find("Exit codes:") != std::string::npos;
        EXPECT_EQ(has_exit_codes, name == "kuv") << name;
    }
    for (const char* expected : {"kuv vault purge", "kuv vault restore", "kuv help", "kuv ps"})
        EXPECT_TRUE(names.contains(expected)) << expected;
}

TEST(CliHelp, BareKuvHelpAndVersionWords) {
    const auto top = run_kuv({"--help"});
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* first_line;  ///< of stdout, or of stderr when stdout is empty
    } cases[] = {
        // Bare kuv: the short help, as a usage error.
        {{}, 2, "kuv: the Z.I.Z. Desktop Janitor & Sentinel on the command line"},
        {{"-V"}, 0, "kuv "},
        {{"--version"}, 0, "kuv "},
        {{"help"}, 0, "kuv: the Z.I.Z. Desktop Janitor & Sentinel on the command line"},
        {{"help", "vault", "purge"}, 0, "Delete vault items for good"},
        {{"help", "vault", "purg"},
         2,
         "kuv help: unknown subcommand 'purg'; did you mean 'purge'?"},
        {{"help", "scna"}, 2, "kuv help: unknown subcommand 'scna'; did you mean 'scan'?"},
        // A subcommand's flag put before it is sent after it, not blamed on the subcommand.
        {{"--json", "vault"}, 2, "kuv: '--json' goes after the subcommand: kuv vault --json"},
        {{"--jsn"}, 2, "kuv: unknown flag '--jsn'"},
    };
    for (const auto& c : cases) {
        const auto run = run_kuv(c.args);
        std::string name = "kuv";
        for (const auto& word : c.args)
            name += " " + word;
        EXPECT_EQ(run.exit_code, c.exit_code) << name;
        const std::string& shown = run.out.empty() ? run.err : run.out;
        EXPECT_TRUE(shown.starts_with(c.first_line)) << name << ":\n" << shown;
    }

    const auto bare = run_kuv({});
    EXPECT_TRUE(bare.out.empty()) << "a usage error goes to stderr";
    EXPECT_EQ(bare.err.find("Exit codes:"), std::string::npos) << bare.err;
    EXPECT_NE(bare.err.find("  vault "), std::string::npos) << bare.err;
    EXPECT_NE(bare.err.find("kuv help SUBCOMMAND"), std::string::npos) << bare.err;

    EXPECT_EQ(run_kuv({"help"}).out, top.out);
    EXPECT_EQ(run_kuv({"help", "vault", "purge"}).out, run_kuv({"vault", "purge", "--help"}).out);
}

}  // namespace
}  // namespace kuv
