#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "core/support/json.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

using test::run_kuv;

std::vector<Json> json_lines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(Json::parse(line));
    return lines;
}

TEST(CliCall, DecodingErrorIsOneStderrLineAndExitOne) {
    auto run = run_kuv({"call", "kuv_scan", R"({"targetDir":5})"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "invalid args `targetDir` for command `kuv_scan`: invalid type: integer `5`, "
              "expected a string\n");
}

TEST(CliCall, UnknownCommandIsNamed) {
    auto run = run_kuv({"call", "no_such_command"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "command no_such_command not found\n");
}

TEST(CliCall, WindowCommandsReplyNullWithoutWindows) {
    for (const char* name : {"close_popout", "open_dashboard"}) {
        auto run = run_kuv({"call", name});
        EXPECT_EQ(run.exit_code, 0) << name;
        EXPECT_EQ(run.out, "null\n") << name;
        EXPECT_EQ(run.err, "");
    }
}

TEST(CliCall, MalformedJsonArgumentsAreRejected) {
    for (const char* json : {"{", "[1]", "5"}) {
        auto run = run_kuv({"call", "kuv_scan", json});
        EXPECT_EQ(run.exit_code, 1) << json;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("invalid JSON arguments"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    }
}

TEST(CliUsage, HelpAndUsageErrors) {
    auto help = run_kuv({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("call"), std::string::npos);
    EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
    EXPECT_EQ(run_kuv({"no-such-subcommand"}).exit_code, 2);
    EXPECT_EQ(run_kuv({}).exit_code, 2);

    auto commands = run_kuv({"commands"});
    EXPECT_EQ(commands.exit_code, 0);
    EXPECT_EQ(std::count(commands.out.begin(), commands.out.end(), '\n'), 24);
}

TEST(CliServe, AnswersEveryLineAndSurvivesMalformedOnes) {
    const std::string input = R"({"id": 1, "cmd": "close_popout"})"
                              "\n"
                              "not json\n"
                              R"({"id": "two", "cmd": "kuv_scan", "args": {"targetDir": 5}})"
                              "\n"
                              R"([1, 2])"
                              "\n"
                              R"({"id": 3, "cmd": "nope", "args": {}})"
                              "\n"
                              R"({"id": 4})"
                              "\n"
                              "\n" +
                              std::string(2u << 20, 'x') + "\n" +
                              R"({"id": {"k": [5]}, "cmd": "open_dashboard"})";
    auto run = run_kuv({"serve", "--stdio"}, input);
    EXPECT_EQ(run.exit_code, 0);
    auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 8u) << run.out;

    std::map<std::string, Json> by_id;
    int nulls = 0;
    for (const auto& l : lines) {
        ASSERT_TRUE(l.is_object());
        auto it = l.begin();
        EXPECT_EQ(it.key(), "id");
        EXPECT_EQ((++it).key(), "ok");
        if (l["id"].is_null()) {
            ++nulls;
            EXPECT_FALSE(l["ok"].get<bool>());
            EXPECT_TRUE(l["error"].is_string());
        } else {
            by_id[l["id"].dump()] = l;
        }
    }
    EXPECT_EQ(nulls, 4);  // bad JSON, an array, no cmd, the oversized line
    EXPECT_EQ(by_id["1"].dump(), R"({"id":1,"ok":true,"value":null})");
    EXPECT_EQ(by_id[R"("two")"]["error"],
              "invalid args `targetDir` for command `kuv_scan`: invalid type: integer `5`, "
              "expected a string");
    EXPECT_EQ(by_id["3"]["error"], "command nope not found");
    EXPECT_EQ(by_id[R"({"k":[5]})"]["value"], nullptr);
}

TEST(CliServe, ManyConcurrentRequestsEachGetOneReply) {
    std::string input;
    for (int i = 0; i < 200; ++i) {
        input += R"({"id": )" + std::to_string(i) +
                 R"(, "cmd": "kuv_get_quarantine_path"})"
                 "\n";
    }
    test::TempDir home;
    auto run = run_kuv({"serve", "--stdio"}, input, {{"HOME", home.path().string()}});
    EXPECT_EQ(run.exit_code, 0);
    std::set<int> ids;
    for (const auto& l : json_lines(run.out))
        ids.insert(l["id"].get<int>());
    EXPECT_EQ(ids.size(), 200u);
}

TEST(CliServe, RepliesLeaveAsOperationsFinishNotInRequestOrder) {
    // A `git` that takes a second makes the measure slow; the vault path answers at once.
    test::TempDir dir;
    test::write_file(dir / "bin" / "git", "#!/bin/sh\nsleep 1\n");
    std::filesystem::permissions(dir / "bin" / "git", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "code" / "app" / ".git");
    test::write_file(dir / "code" / "app" / "node_modules" / "blob", std::string(2 << 20, 'x'));
    const std::string input =
        R"({"id": "slow", "cmd": "kuv_measure_sludge", "args": {"targetDir": ")" +
        (dir / "code").string() + "\"}}\n" +
        R"({"id": "fast", "cmd": "kuv_get_quarantine_path"})"
        "\n";
    auto run = run_kuv(
        {"serve", "--stdio"}, input,
        {{"HOME", dir.path().string()}, {"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(run.exit_code, 0);
    auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0]["id"], "fast");
    EXPECT_EQ(lines[1]["id"], "slow");
    EXPECT_TRUE(lines[1]["ok"].get<bool>()) << run.out;
}

}  // namespace
}  // namespace kuv
