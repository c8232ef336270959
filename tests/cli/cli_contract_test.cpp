/*
 * Runs kuv as a command line program and pins what a calling script sees: exit codes, whole error
 * lines and JSON replies. The one-shot tests hand a command and its JSON to `call` and read stdout
 * and stderr. The `serve --stdio` tests send many requests as standard input, one a line, and read
 * the replies back through json_lines. Replies may come in another order than the requests, so
 * these tests match them by id, and the last one checks the order itself. Requests that ask about
 * the vault run with HOME set to a temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "core/commands/command_spec.h"
#include "core/support/json.h"
#include "tests/test_support/run_cli.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

using test::run_kuv;

// Blank lines are not skipped but parsed like the rest, so output with anything but one JSON value
// on each line does not get through. A newline at the very end adds no extra element.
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

// The result is valid JSON whose only oddity is its depth: 3 gives "[[[]]]". Callers that wrap it
// in objects must add those levels to the count.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(CliCall, MalformedJsonArgumentsAreRejected) {
    // "{" is cut short, while "[1]" and "5" are valid JSON but not objects. All three must fail
    // under the same prefix, because arguments are looked up by name.
    for (const char* json : {"{", "[1]", "5"}) {
        auto run = run_kuv({"call", "kuv_scan", json});
        EXPECT_EQ(run.exit_code, 1) << json;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("invalid JSON arguments"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    }
    struct Case {
        std::string json;
        std::string err;
    };
    // 1e400 lies beyond the largest double, about 1.8e308, so it must be refused rather than
    // turned into infinity. The third case is far past the limit of 128 levels and must end in an
    // error line, not in an exhausted stack.
    const Case cases[] = {
        {R"({"x": 1e400})", "invalid JSON arguments: number overflow parsing '1e400'\n"},
        {R"({"x": -1e400})", "invalid JSON arguments: number overflow parsing '-1e400'\n"},
        {R"({"x": )" + nested_arrays(20000) + "}",
         "invalid JSON arguments: nesting deeper than 128 levels\n"},
    };
    for (const auto& c : cases) {
        auto run = run_kuv({"call", "kuv_scan", c.json});
        EXPECT_EQ(run.exit_code, 1) << c.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(CliCall, ControlCharactersInTheNameAreEscapedOnOneLine) {
    // The name holds a real newline and a real escape byte. The expected text holds backslashes
    // and letters instead, so a name can neither split the error line nor drive the terminal.
    auto run = run_kuv({"call", "kuv_scan\n\x1b[2J"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "command kuv_scan\\n\\x1b[2J not found\n");
}

TEST(CliUsage, HelpAndUsageErrors) {
    auto help = run_kuv({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("call"), std::string::npos);
    EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
    EXPECT_EQ(run_kuv({"no-such-subcommand"}).exit_code, 2);
    EXPECT_EQ(run_kuv({}).exit_code, 2);

    // One line a command of the surface, its name first; with --json, its whole description.
    auto commands = run_kuv({"commands"});
    EXPECT_EQ(commands.exit_code, 0);
    std::vector<std::string> listed;
    std::istringstream lines(commands.out);
    // A line without a space is taken whole, since find then returns npos and substr runs to the
    // end.
    for (std::string line; std::getline(lines, line);)
        listed.push_back(line.substr(0, line.find(' ')));
    auto described = run_kuv({"commands", "--json"});
    EXPECT_EQ(described.exit_code, 0);
    // With exceptions turned off, bad JSON gives a discarded value that is no array, so the
    // assertion below can print the output instead of the test ending in a throw.
    const Json surface = Json::parse(described.out, nullptr, false);
    ASSERT_TRUE(surface.is_array()) << described.out;
    std::vector<std::string> names;
    for (const auto& command : surface)
        names.push_back(command["name"].get<std::string>());
    // Comparing vectors checks the order too: the plain list, the JSON list and command_specs()
    // must agree name by name.
    EXPECT_EQ(listed, names);
    std::vector<std::string> specs;
    for (const auto& spec : command_specs())
        specs.emplace_back(spec.name);
    EXPECT_EQ(names, specs);
}

TEST(CliServe, AnswersEveryLineAndSurvivesMalformedOnes) {
    // Nine lines carry text or are blank, and eight replies are due: five with an id and three
    // with a null id. The blank line gets none. The last request has no newline after it and must
    // still be answered at end of input.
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

    // Keys are the ids as JSON text, so the string id needs its quotes ("\"two\"") and an object
    // can be an id as well.
    std::map<std::string, Json> by_id;
    int nulls = 0;
    for (const auto& l : lines) {
        ASSERT_TRUE(l.is_object());
        // The order of the keys is part of the reply. Sorted by name, a failed reply would begin
        // with "error", so this also shows that the written order is kept.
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
    EXPECT_EQ(nulls, 3);  // bad JSON, an array, the oversized line
    EXPECT_EQ(by_id["1"].dump(), R"({"id":1,"ok":true,"value":null})");
    EXPECT_EQ(by_id[R"("two")"]["error"],
              "invalid args `targetDir` for command `kuv_scan`: invalid type: integer `5`, "
              "expected a string");
    EXPECT_EQ(by_id["3"]["error"], "command nope not found");
    // The id could be read, so the refusal goes back to the caller's own request.
    EXPECT_EQ(by_id["4"]["error"], "malformed request: \"cmd\" must be a string");
    EXPECT_EQ(by_id[R"({"k":[5]})"]["value"], nullptr);
}

// Each hostile line sits between two good requests, the first still in flight on the pool while
// the bad line is read. Every line gets its one answer and serve ends normally at end of input.
TEST(CliServe, HostileLinesAreAnsweredAndServeLivesOn) {
    struct Case {
        std::string line;
        Json id;            // of the reply to the middle line
        std::string error;  // empty: answered with success
    };
    const std::string deep = nested_arrays(12000);
    // The id expected tells how far a line got. If it does not parse as a whole, the reply has a
    // null id although "id":2 stands in the text; once parsed, a refusal carries 2. For the depth
    // limit, the request and "args" are two levels, so 126 arrays make 128 and 127 make 129. In
    // the last case the bad byte is the 17th of the line, and the reply shows U+FFFD in its place
    // to stay valid UTF-8.
    const Case cases[] = {
        {R"({"id":2,"cmd":"kuv_quarantine_list","args":{"x":1e400}})", nullptr,
         "malformed request: number overflow parsing '1e400'"},
        {R"({"id":)" + deep + R"(,"cmd":"kuv_get_quarantine_path"})", nullptr,
         "malformed request: nesting deeper than 128 levels"},
        {R"({"id":2,"cmd":"kuv_scan","args":{"targetDir":)" + deep + "}}", nullptr,
         "malformed request: nesting deeper than 128 levels"},
        // 128 levels in all (the request object is the first) is still a request.
        {R"({"id":2,"cmd":"kuv_quarantine_list","args":{"x":)" + nested_arrays(126) + "}}", 2, ""},
        {R"({"id":2,"cmd":"kuv_quarantine_list","args":{"x":)" + nested_arrays(127) + "}}", nullptr,
         "malformed request: nesting deeper than 128 levels"},
        {R"({"id":2,"cmd":"kuv_get_quarantine_path\n\u001b[31m"})", 2,
         "command kuv_get_quarantine_path\\n\\x1b[31m not found"},
        {R"({"id":2,"cmd":"kuv_measure_sludge","args":{"targetDir":"/tmp\u0000/x"}})", 2,
         "invalid args `targetDir` for command `kuv_measure_sludge`: invalid value: string "
         "\"/tmp\\u0000/x\", expected a string without NUL characters"},
        {R"({"id":2,"cmd":"close_popout","args":[1]})", 2,
         "malformed request: \"args\" must be an object"},
        {"{\"id\":2,\"cmd\":\"k\xff\"}", nullptr,
         "malformed request: parse error at line 1, column 17: syntax error while parsing value "
         "- invalid string: ill-formed UTF-8 byte; last read: '\"k\xEF\xBF\xBD'"},
    };
    test::TempDir home;
    for (const auto& c : cases) {
        const std::string input = R"({"id":1,"cmd":"kuv_quarantine_list"})"
                                  "\n" +
                                  c.line + "\n" + R"({"id":3,"cmd":"kuv_get_quarantine_path"})";
        auto run = run_kuv({"serve", "--stdio"}, input, {{"HOME", home.path().string()}});
        // The deep lines run to some 24,000 characters, so the trace shows just their beginning.
        SCOPED_TRACE(c.line.substr(0, 120));
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const auto lines = json_lines(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        std::map<std::string, Json> by_id;
        for (const auto& l : lines)
            by_id[l["id"].dump()] = l;
        EXPECT_TRUE(by_id["1"]["ok"].get<bool>());
        EXPECT_TRUE(by_id["3"]["ok"].get<bool>());
        // A null id is stored under the key "null". If the reply is absent, operator[] creates a
        // null entry, and the next assertion stops there.
        const Json& bad = by_id[c.id.dump()];
        ASSERT_TRUE(bad.is_object()) << run.out;
        if (c.error.empty()) {
            EXPECT_TRUE(bad["ok"].get<bool>()) << bad;
        } else {
            EXPECT_EQ(bad["error"], c.error);
        }
    }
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
    // The set holds each id once, so a lost reply leaves fewer than 200.
    std::set<int> ids;
    for (const auto& l : json_lines(run.out))
        ids.insert(l["id"].get<int>());
    EXPECT_EQ(ids.size(), 200u);
}

TEST(CliServe, RepliesLeaveAsOperationsFinishNotInRequestOrder) {
    // A `git` that takes a second makes the measure slow; the vault path answers at once.
    test::TempDir dir;
    // The script goes first in PATH and so hides the real git; /usr/bin and /bin stay in PATH
    // because the script itself needs sleep. The .git folder below marks app as a repository.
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
    // Here the position in the output is the thing under test, so the replies are not put in a map
    // by id.
    EXPECT_EQ(lines[0]["id"], "fast");
    EXPECT_EQ(lines[1]["id"], "slow");
    EXPECT_TRUE(lines[1]["ok"].get<bool>()) << run.out;
}

}  // namespace
}  // namespace kuv
