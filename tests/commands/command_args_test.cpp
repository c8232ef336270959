/*
 * Checks how the JSON arguments of a command are decoded against that command's spec, before any
 * command runs. A call either yields typed arguments, read back by key through accessors, or one
 * error text naming the key, the command and the reason. The tests separate three states that
 * callers may treat differently: a key that is absent or null, a value that is present but empty,
 * and a value of the wrong type or range. Error texts are compared whole, so changing their
 * wording means changing the table here.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/commands/command_args.h"

namespace kuv {
namespace {

// The looked-up spec is dereferenced unchecked, so the command must be a known name; an unknown
// one gives a null pointer. The JSON must be well formed, because the decoder only sees the parsed
// value.
Result<CommandArgs> decode(std::string_view command, const char* json) {
    return decode_args(*find_command_spec(command), Json::parse(json));
}

TEST(CommandSpecs, UniqueCommands) {
    // The set drops repeated names, so its size falls below the number of specs as soon as two
    // share one.
    std::set<std::string_view> names;
    for (const auto& s : command_specs())
        names.insert(s.name);
    EXPECT_EQ(names.size(), command_specs().size());
    // Lookup is case-sensitive, and a name without a spec gives null.
    EXPECT_EQ(find_command_spec("KUV_SCAN"), nullptr);
}

TEST(DecodeArgs, OptionalStringAbsentWhenMissingOrNull) {
    // The third input holds only a key the command does not know: it is ignored, not reported, and
    // the optional string stays absent.
    for (const char* json : {"{}", R"({"targetDir": null})", R"({"other": 5})"}) {
        auto args = decode("kuv_scan", json);
        ASSERT_TRUE(args.has_value()) << json;
        EXPECT_FALSE(args->optional_string("targetDir").has_value()) << json;
    }
    // Blank text is a given value. It comes back untrimmed and does not count as absent.
    auto spaces = decode("kuv_scan", R"({"targetDir": "   "})");
    ASSERT_TRUE(spaces.has_value());
    EXPECT_EQ(spaces->optional_string("targetDir"), "   ");
}

TEST(DecodeArgs, ChosenPathsAbsentWhenMissingOrNullAndKeptWhenGiven) {
    for (const char* cmd : {"kuv_sweep", "kuv_sweep_sludge", "kuv_quarantine_security"}) {
        for (const char* json : {"{}", R"({"paths": null})"}) {
            auto args = decode(cmd, json);
            ASSERT_TRUE(args.has_value()) << cmd << json;
            EXPECT_FALSE(args->optional_strings("paths").has_value()) << cmd << json;
        }
        // An empty list is not the same as no list: it comes back as a present, empty vector.
        // Folding the two together would lose the difference between choosing nothing and making
        // no choice.
        auto none = decode(cmd, R"({"paths": []})");
        ASSERT_TRUE(none.has_value());
        EXPECT_EQ(none->optional_strings("paths"), std::vector<std::string>{});
        auto two = decode(cmd, R"({"paths": ["/a", "/b"]})");
        ASSERT_TRUE(two.has_value());
        EXPECT_EQ(two->optional_strings("paths"), (std::vector<std::string>{"/a", "/b"}));
    }
}

TEST(DecodeArgs, ShownProcessesAbsentWhenMissingOrNullAndKeptWithTheirStartTimes) {
    for (const char* json : {"{}", R"({"processes": null})"}) {
        auto args = decode("kuv_sweep", json);
        ASSERT_TRUE(args.has_value()) << json;
        EXPECT_FALSE(args->optional_processes("processes").has_value()) << json;
    }
    // Both values of the second process are the largest their types hold. A start time of 2^64 - 1
    // survives only if it stays an unsigned 64-bit integer throughout; a double is exact only up
    // to 2^53. A start time of 0 is valid and kept as well.
    auto two = decode("kuv_sweep",
                      R"({"processes": [{"pid": 7, "startTicks": 0},
                                        {"pid": 4294967295, "startTicks": 18446744073709551615}]})");
    ASSERT_TRUE(two.has_value()) << two.error();
    const auto shown = two->optional_processes("processes");
    ASSERT_TRUE(shown.has_value());
    // The size has to be asserted, not just expected, since the lines below index both elements.
    ASSERT_EQ(shown->size(), 2u);
    EXPECT_EQ((*shown)[0].pid, 7u);
    EXPECT_EQ((*shown)[0].start_ticks, 0u);
    EXPECT_EQ((*shown)[1].pid, 4294967295u);
    EXPECT_EQ((*shown)[1].start_ticks, 18446744073709551615u);
}

TEST(DecodeArgs, OptionalFlagFalseWhenMissingOrNull) {
    // An optional flag has no absent state: missing and null both read as false. A required flag
    // behaves differently, as the freezeOnly row in the error table shows.
    const std::pair<const char*, bool> cases[] = {
        {"{}", false},
        {R"({"includeKept": null})", false},
        {R"({"includeKept": false})", false},
        {R"({"includeKept": true})", true},
    };
    for (const auto& [json, expected] : cases) {
        auto args = decode("kuv_measure_sludge", json);
        ASSERT_TRUE(args.has_value()) << json;
        EXPECT_EQ(args->boolean("includeKept"), expected) << json;
    }
}

TEST(DecodeArgs, ErrorsNameKeyCommandAndReason) {
    struct Case {
        const char* command;
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {"kuv_scan", R"({"targetDir": 5})",
         "invalid args `targetDir` for command `kuv_scan`: invalid type: integer `5`, expected a "
         "string"},
        {"kuv_chill_process", R"({"pid": 42})",
         "invalid args `freezeOnly` for command `kuv_chill_process`: command kuv_chill_process "
         "missing required key freezeOnly"},
        {"kuv_thaw_process", R"({"pid": -1})",
         "invalid args `pid` for command `kuv_thaw_process`: invalid value: integer `-1`, expected "
         "an integer between 0 and 4294967295"},
        {"kuv_thaw_process", R"({"pid": 4294967296})",
         "invalid args `pid` for command `kuv_thaw_process`: invalid value: integer `4294967296`, "
         "expected an integer between 0 and 4294967295"},
        {"kuv_thaw_process", R"({"pid": 1.5})",
         "invalid args `pid` for command `kuv_thaw_process`: invalid type: floating point `1.5`, "
         "expected an integer between 0 and 4294967295"},
        {"kuv_thaw_process", R"({"pid": "42"})",
         "invalid args `pid` for command `kuv_thaw_process`: invalid type: string \"42\", "
         "expected an integer between 0 and 4294967295"},
        {"kuv_chill_process", R"({"pid": 1, "freezeOnly": "yes"})",
         "invalid args `freezeOnly` for command `kuv_chill_process`: invalid type: string "
         "\"yes\", expected a boolean"},
        {"kuv_measure_sludge", R"({"includeKept": 1})",
         "invalid args `includeKept` for command `kuv_measure_sludge`: invalid type: integer "
         "`1`, expected a boolean"},
        {"kuv_quarantine_caches", R"({"paths": ["/a", 3]})",
         "invalid args `paths` for command `kuv_quarantine_caches`: invalid type: integer `3` at "
         "index 1, expected a string"},
        {"kuv_quarantine_caches", R"({"paths": null})",
         "invalid args `paths` for command `kuv_quarantine_caches`: invalid type: null, expected "
         "a sequence of strings"},
        {"kuv_sweep_sludge", R"({"paths": "/a"})",
         "invalid args `paths` for command `kuv_sweep_sludge`: invalid type: string \"/a\", "
         "expected a sequence of strings"},
        {"kuv_sweep", R"({"paths": ["/a\u0000"]})",
         "invalid args `paths` for command `kuv_sweep`: invalid value: string \"/a\\u0000\" at "
         "index 0, expected a string without NUL characters"},
        {"kuv_sweep", R"({"processes": [{"pid": 5}]})",
         "invalid args `processes` for command `kuv_sweep`: invalid type: map at index 0, "
         "expected a map with keys pid and startTicks"},
        {"kuv_sweep", R"({"processes": {"pid": 5, "startTicks": 1}})",
         "invalid args `processes` for command `kuv_sweep`: invalid type: map, expected a "
         "sequence of processes"},
        {"kuv_chill_process",
         R"({"pid": 5, "freezeOnly": false, "processes": [{"pid": -5, "startTicks": 1}]})",
         "invalid args `processes` for command `kuv_chill_process`: invalid value: integer `-5`, "
         "expected an integer between 0 and 4294967295 at index 0"},
        {"kuv_sweep", R"({"processes": [{"pid": 5, "startTicks": "7"}]})",
         "invalid args `processes` for command `kuv_sweep`: invalid value: string \"7\" at index "
         "0, expected startTicks to be a non-negative integer"},
        {"kuv_quarantine_restore", R"({})",
         "invalid args `id` for command `kuv_quarantine_restore`: command kuv_quarantine_restore "
         "missing required key id"},
        // A NUL would cut the path short at the operating system and name another file.
        {"kuv_quarantine_caches", R"({"paths": ["/tmp/a", "/tmp/dir\u0000/x"]})",
         "invalid args `paths` for command `kuv_quarantine_caches`: invalid value: string "
         "\"/tmp/dir\\u0000/x\" at index 1, expected a string without NUL characters"},
        {"kuv_scan", R"({"targetDir": "/home\u0000"})",
         "invalid args `targetDir` for command `kuv_scan`: invalid value: string "
         "\"/home\\u0000\", expected a string without NUL characters"},
        {"kuv_quarantine_restore", R"({"id": "x\u0000"})",
         "invalid args `id` for command `kuv_quarantine_restore`: invalid value: string "
         "\"x\\u0000\", expected a string without NUL characters"},
    };
    for (const auto& c : cases) {
        auto args = decode(c.command, c.json);
        // The test stops here if decoding succeeded, because there would be no error to read on
        // the next line.
        ASSERT_FALSE(args.has_value()) << c.json;
        EXPECT_EQ(args.error(), c.error);
    }
}

TEST(DecodeArgs, AcceptsTheFullPidRangeAndTypedValues) {
    // The unknown key "x" sits beside valid ones and does not make the call fail.
    auto top = decode("kuv_chill_process", R"({"pid": 4294967295, "freezeOnly": true, "x": 1})");
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->pid("pid"), 4294967295u);
    EXPECT_TRUE(top->boolean("freezeOnly"));
    // Decoding accepts pid 0, unlike parse_pid for typed text, which starts at 1. Code that uses
    // the decoded pid cannot assume it is above zero.
    auto zero = decode("kuv_inspect_process", R"({"pid": 0})");
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->pid("pid"), 0u);
    // Parsed JSON text stores non-negative integers as unsigned, so the signed path is reached
    // only by building the object in code.
    Json built = Json::object();
    built["pid"] = std::int64_t{4242};  // signed storage, as JSON built in code has it
    auto signed_pid = decode_args(*find_command_spec("kuv_thaw_process"), built);
    ASSERT_TRUE(signed_pid.has_value());
    EXPECT_EQ(signed_pid->pid("pid"), 4242u);
    // This is 2^32, one above the largest pid. Signed storage needs the same range check, or
    // narrowing to 32 bits would turn the value into pid 0.
    built["pid"] = std::int64_t{4294967296};
    EXPECT_FALSE(decode_args(*find_command_spec("kuv_thaw_process"), built).has_value());
    // A required list must be present and not null, but it may be empty; it is read with strings,
    // which returns the list itself rather than an optional.
    auto paths = decode("kuv_quarantine_caches", R"({"paths": []})");
    ASSERT_TRUE(paths.has_value());
    EXPECT_TRUE(paths->strings("paths").empty());
}

}  // namespace
}  // namespace kuv
