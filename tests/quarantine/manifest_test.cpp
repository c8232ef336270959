#include "core/quarantine/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/quarantine/vault.h"
#include "core/support/environment.h"
#include "tests/test_support/temp_dir.h"

namespace kuv {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

std::vector<QuarantineEntry> golden_entries() {
    return {
        {"20250131_091502_node_modules", "/home/dev/projé/node_modules",
         "/home/dev/.kuv/quarantine/20250131_091502_node_modules", "2025-01-31T09:15:02+00:00",
         18446744073709551615ULL, "node_modules"},
        {"20250131_091502_a \"b\"", "C:\\Users\\dev\\a \"b\"",
         "C:\\Users\\dev/.kuv/quarantine\\20250131_091502_a \"b\"", "2025-01-31T09:15:02.250+00:00",
         0, "process_associated_cache"},
    };
}

TEST(Manifest, SavesTheGoldenTextByteForByte) {
    TempDir tmp;
    const auto path = tmp / "manifest.json";
    ASSERT_TRUE(save_manifest(path, golden_entries()));
    EXPECT_EQ(read_file(path),
              read_file(KUV_SOURCE_DIR "/tests/quarantine/data/manifest_golden.json"));
    EXPECT_EQ(load_manifest(path), golden_entries());
    EXPECT_FALSE(std::filesystem::exists(tmp / "manifest.json.tmp"));
}

TEST(Manifest, SavesAnEmptyListAsBrackets) {
    TempDir tmp;
    ASSERT_TRUE(save_manifest(tmp / "manifest.json", {}));
    EXPECT_EQ(read_file(tmp / "manifest.json"), "{\n  \"entries\": []\n}");
}

TEST(Manifest, EntryJsonKeepsFieldOrder) {
    EXPECT_EQ(
        dump_compact(to_json(golden_entries()[0])),
        R"({"id":"20250131_091502_node_modules","original_path":"/home/dev/projé/node_modules",)"
        R"("quarantine_path":"/home/dev/.kuv/quarantine/20250131_091502_node_modules",)"
        R"("timestamp":"2025-01-31T09:15:02+00:00","size_bytes":18446744073709551615,)"
        R"("item_type":"node_modules"})");
}

constexpr const char* ENTRY_FIELDS =
    R"("id":"i","original_path":"o","quarantine_path":"q","timestamp":"t","size_bytes":5,"item_type":"x")";

std::string with_entry(const std::string& fields) {
    return R"({"entries":[{)" + fields + "}]}";
}

TEST(Manifest, ReadsAnyValidJsonOfTheShape) {
    const QuarantineEntry expected{"i", "o", "q", "t", 5, "x"};
    const std::vector<std::string> readable = {
        with_entry(ENTRY_FIELDS),                                            // compact
        with_entry(std::string(ENTRY_FIELDS) + R"(,"note":"hi")"),           // extra entry key
        R"({"version":2,"entries":[{)" + std::string(ENTRY_FIELDS) + "}]}",  // extra top key
        // other key order and spacing; a nested object with its own repeated keys
        "{ \"entries\" : [ { \"item_type\":\"x\", \"size_bytes\":5, \"timestamp\":\"t\",\n"
        "\"quarantine_path\":\"q\", \"original_path\":\"o\", \"id\":\"i\","
        " \"extra\":{\"id\":1,\"id\":2} } ] }",
        // escapes of plain letters, Windows line ends, a byte order mark
        with_entry(R"("id":"\u0069","original_path":"\u006F","quarantine_path":"q",)"
                   R"("timestamp":"t","size_bytes":5,"item_type":"x")"),
        "{\r\n\"entries\":[{" + std::string(ENTRY_FIELDS) + "}]\r\n}\r\n",
        "\xEF\xBB\xBF" + with_entry(ENTRY_FIELDS),
    };
    for (const auto& text : readable) {
        const auto entries = parse_manifest(text);
        ASSERT_TRUE(entries) << text;
        ASSERT_EQ(entries->size(), 1u) << text;
        EXPECT_EQ((*entries)[0], expected) << text;
    }
    EXPECT_EQ(parse_manifest(R"({"entries":[]})"), std::vector<QuarantineEntry>{});
}

TEST(Manifest, RejectsTextOfAnyOtherShape) {
    const std::string full = ENTRY_FIELDS;
    const std::vector<std::pair<std::string, std::string>> unreadable = {
        {"truncated", with_entry(full).substr(0, 40)},
        {"not utf-8", with_entry(std::string(R"("id":")") + "\xff" +
                                 R"(","original_path":"o","quarantine_path":"q",)"
                                 R"("timestamp":"t","size_bytes":5,"item_type":"x")")},
        {"no entries key", "{}"},
        {"entries not a list", R"({"entries":{}})"},
        {"top level a list", "[]"},
        {"entry not an object", R"({"entries":[1]})"},
        {"lacks size_bytes",
         with_entry(R"("id":"i","original_path":"o","quarantine_path":"q","timestamp":"t",)"
                    R"("item_type":"x")")},
        {"repeated id", with_entry(full + R"(,"id":"j")")},
        {"repeated entries", R"({"entries":[],"entries":[]})"},
        {"negative size", with_entry(R"("id":"i","original_path":"o","quarantine_path":"q",)"
                                     R"("timestamp":"t","size_bytes":-1,"item_type":"x")")},
        {"fractional size", with_entry(R"("id":"i","original_path":"o","quarantine_path":"q",)"
                                       R"("timestamp":"t","size_bytes":1.5,"item_type":"x")")},
        {"number id", with_entry(R"("id":7,"original_path":"o","quarantine_path":"q",)"
                                 R"("timestamp":"t","size_bytes":5,"item_type":"x")")},
        {"empty text", ""},
        {"leading zero size", with_entry(R"("id":"i","original_path":"o","quarantine_path":"q",)"
                                         R"("timestamp":"t","size_bytes":05,"item_type":"x")")},
        {"size beyond 64 bits",
         with_entry(R"("id":"i","original_path":"o","quarantine_path":"q","timestamp":"t",)"
                    R"("size_bytes":18446744073709551616,"item_type":"x")")},
        {"size with exponent", with_entry(R"("id":"i","original_path":"o","quarantine_path":"q",)"
                                          R"("timestamp":"t","size_bytes":5e0,"item_type":"x")")},
        {"lone surrogate", with_entry(R"("id":"\ud800","original_path":"o","quarantine_path":"q",)"
                                      R"("timestamp":"t","size_bytes":5,"item_type":"x")")},
        {"raw tab in a string",
         with_entry("\"id\":\"a\tb\",\"original_path\":\"o\",\"quarantine_path\":\"q\","
                    "\"timestamp\":\"t\",\"size_bytes\":5,\"item_type\":\"x\"")},
        {"unknown escape", with_entry(R"("id":"\x","original_path":"o","quarantine_path":"q",)"
                                      R"("timestamp":"t","size_bytes":5,"item_type":"x")")},
        {"trailing comma", R"({"entries":[{)" + full + "},]}"},
        {"empty entry", R"({"entries":[{}]})"},
        {"text after the end", with_entry(full) + " x"},
    };
    for (const auto& [name, text] : unreadable) {
        EXPECT_FALSE(parse_manifest(text)) << name;
    }
}

TEST(Manifest, DecodesEveryStringEscape) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(a\/b)", "a/b"},
        {R"(\"q\" \\ \b\f\n\r\t)", "\"q\" \\ \b\f\n\r\t"},
        {R"(caf\u00e9 caf\u00E9)", "café café"},
        {R"(\ud83e\udd80)", "🦀"},
        {R"(nul\u0000)", std::string("nul\0", 4)},
        {"projé 🦀", "projé 🦀"},
    };
    for (const auto& [escaped, expected] : cases) {
        const auto entries = parse_manifest(with_entry(
            R"("id":")" + escaped +
            R"(","original_path":"o","quarantine_path":"q","timestamp":"t","size_bytes":5,)"
            R"("item_type":"x")"));
        ASSERT_TRUE(entries) << escaped;
        EXPECT_EQ(entries->at(0).id, expected) << escaped;
    }
}

TEST(Manifest, WritesTheLibrarysTextAndReadsItBack) {
    auto entries = golden_entries();
    std::string every_control;
    for (char c = 1; c < 0x20; ++c)
        every_control.push_back(c);
    entries.push_back({"20250131_091502_x", "/tmp/" + every_control + "\x7f\\\"/",
                       "/v/20250131_091502_x", "2025-01-31T09:15:02+00:00", 42, "npm"});
    Json list = Json::array();
    for (const auto& entry : entries)
        list.push_back(to_json(entry));
    EXPECT_EQ(entries_json_text(entries), dump_compact(list));
    EXPECT_EQ(entries_json_text({}), "[]");
    EXPECT_EQ(manifest_text(entries), dump_pretty(Json{{"entries", list}}));
    EXPECT_EQ(parse_manifest(manifest_text(entries)), entries);
    EXPECT_EQ(parse_manifest(R"({"entries":)" + entries_json_text(entries) + "}"), entries);

    // Bytes that are not UTF-8 are replaced as the library replaces them.
    const std::vector<QuarantineEntry> odd = {{"id", "/tmp/\xff\xfe/x", "q", "t", 1, "x"}};
    EXPECT_EQ(entries_json_text(odd), dump_compact(Json::array({to_json(odd[0])})));
}

TEST(Manifest, ReadingTellsMissingFromUnreadableAndTouchesNothing) {
    TempDir tmp;
    EXPECT_EQ(read_manifest(tmp / "manifest.json").state, ManifestRead::State::Missing);

    write_file(tmp / "bad" / "manifest.json", "{\"entries\": [");
    EXPECT_EQ(read_manifest(tmp / "bad" / "manifest.json").state, ManifestRead::State::Unreadable);
    EXPECT_TRUE(load_manifest(tmp / "bad" / "manifest.json").empty());
    EXPECT_EQ(read_file(tmp / "bad" / "manifest.json"), "{\"entries\": [");

    std::filesystem::create_directories(tmp / "folder" / "manifest.json");
    EXPECT_EQ(read_manifest(tmp / "folder" / "manifest.json").state,
              ManifestRead::State::Unreadable);
}

TEST(Manifest, SaveFailureIsReported) {
    TempDir tmp;
    // The manifest's folder does not exist: nothing can be written.
    const auto saved = save_manifest(tmp / "gone" / "manifest.json", {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "No such file or directory");
}

TEST(Vault, OpenUsesUserProfileFirstAndCreatesTheFolder) {
    TempDir tmp;
    const auto both =
        MapEnvironment({{"HOME", (tmp / "h").string()}, {"USERPROFILE", (tmp / "u").string()}});
    const auto vault = open_vault(both);
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->dir, tmp / "u" / ".kuv/quarantine");
    EXPECT_EQ(vault->manifest_path, tmp / "u" / ".kuv/quarantine" / "manifest.json");
    EXPECT_TRUE(std::filesystem::is_directory(vault->dir));
    EXPECT_FALSE(std::filesystem::exists(vault->manifest_path));
    // The shown path prefers HOME and creates nothing.
    EXPECT_EQ(vault_display_path(both), (tmp / "h" / ".kuv" / "quarantine").string());
    EXPECT_FALSE(std::filesystem::exists(tmp / "h"));
}

TEST(Vault, FallsBackToTheOtherVariableThenTheCurrentFolder) {
    TempDir tmp;
    const auto home_only = MapEnvironment({{"HOME", (tmp / "h").string()}});
    EXPECT_EQ(open_vault(home_only)->dir, tmp / "h" / ".kuv/quarantine");
    const auto profile_only = MapEnvironment({{"USERPROFILE", (tmp / "u").string()}});
    EXPECT_EQ(vault_display_path(profile_only), (tmp / "u" / ".kuv" / "quarantine").string());
    EXPECT_EQ(vault_display_path(MapEnvironment({})), "./.kuv/quarantine");
}

TEST(Vault, OpenFailsWithTheSystemMessageWhenTheFolderCannotBeMade) {
    TempDir tmp;
    write_file(tmp / "h" / ".kuv", "a file where the folder should be");
    const auto vault = open_vault(MapEnvironment({{"HOME", (tmp / "h").string()}}));
    ASSERT_FALSE(vault);
    EXPECT_EQ(vault.error(), "Not a directory");
}

TEST(Vault, RootRefusesAVaultThatBelongsToAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
    TempDir tmp;
    const auto env = MapEnvironment({{"HOME", (tmp / "h").string()}});
    ASSERT_TRUE(open_vault(env));
    const auto dir = tmp / "h" / ".kuv" / "quarantine";
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    const auto vault = open_vault(env);
    ASSERT_FALSE(vault);
    EXPECT_EQ(vault.error(), "The vault folder " + dir.string() +
                                 " belongs to another user; running as root, KUV does not use it");
}

}  // namespace
}  // namespace kuv
