/*
 * Checks the text that metrics_text makes from a scan reply and a vault listing. Two fixed inputs,
 * one busy and one empty, go through it; the result is then searched as a set of samples, compared
 * line by line between the two inputs, or walked in order to check the layout of HELP, TYPE and
 * sample lines. The last test also covers label_value, the escaping of text inside label quotes.
 * No real machine is read, so the expected figures follow from the literals here.
 */
#include "cli/metrics_text.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <vector>

namespace kuv::cli {
namespace {

Json sludge(const char* type, std::uint64_t bytes) {
    return {{"path", "/h/dev/p/x"}, {"pattern_type", type}, {"size_bytes", bytes}};
}

// Repeats a pattern type and a threat level so that sums and counts show: npm_node_modules gives
// 400 + 100 = 500 bytes in 2 folders, Malicious counts 2, and the vault adds up to 1000 + 24 =
// 1024 bytes. The CPU figures total 148.3 percent, expected below as the ratio 1.483.
MetricsInput busy_machine() {
    MetricsInput input;
    input.version = "1.2.3";
    input.scan_started_at = 1797580800.25;
    input.scan_seconds = 0.5;
    input.scan = {
        {"sludge_items", Json::array({sludge("npm_node_modules", 400),
                                      sludge("npm_node_modules", 100), sludge("cargo_target", 7)})},
        {"zombie_items",
         Json::array({{{"pid", 10}, {"cpu_percent", 97.8}}, {{"pid", 11}, {"cpu_percent", 50.5}}})},
        {"security_items", Json::array({{{"threat_level", "Malicious"}},
                                        {{"threat_level", "Suspicious"}},
                                        {{"threat_level", "Malicious"}}})},
        {"kept_sludge_items", Json::array({sludge("python_venv", 30)})},
    };
    input.vault = Json::array({{{"size_bytes", 1000}}, {{"size_bytes", 24}}});
    return input;
}

// Leaves out kept_sludge_items altogether, so metrics_text has to cope with a list that is absent
// as well as with empty ones.
MetricsInput empty_machine() {
    MetricsInput input;
    input.version = "1.2.3";
    input.scan = {{"sludge_items", Json::array()},
                  {"zombie_items", Json::array()},
                  {"security_items", Json::array()}};
    input.vault = Json::array();
    return input;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Skips lines starting with '#' and forgets the order, so a test can ask for a sample without
// knowing where it is printed.
std::set<std::string> samples(const std::string& text) {
    std::set<std::string> out;
    for (const auto& line : lines(text))
        if (line.rfind('#', 0) != 0) out.insert(line);
    return out;
}

TEST(MetricsText, EveryFigureOfTheScanAndTheVault) {
    const auto got = samples(metrics_text(busy_machine()));
    for (const char* wanted : {
             R"(kuv_build_info{version="1.2.3"} 1)",
             "kuv_scan_timestamp_seconds 1797580800.25",
             "kuv_scan_duration_seconds 0.5",
             R"(kuv_sludge_reclaimable_bytes{pattern_type="npm_node_modules"} 500)",
             R"(kuv_sludge_reclaimable_folders{pattern_type="npm_node_modules"} 2)",
             R"(kuv_sludge_reclaimable_bytes{pattern_type="cargo_target"} 7)",
             R"(kuv_sludge_reclaimable_folders{pattern_type="cargo_target"} 1)",
             R"(kuv_sludge_reclaimable_bytes{pattern_type="python_venv"} 0)",
             R"(kuv_sludge_kept_bytes{pattern_type="python_venv"} 30)",
             R"(kuv_sludge_kept_folders{pattern_type="python_venv"} 1)",
             R"(kuv_sludge_kept_bytes{pattern_type="npm_node_modules"} 0)",
             "kuv_runaway_processes 2",
             "kuv_runaway_cpu_ratio 1.483",
             R"(kuv_login_entries_flagged{rating="Malicious"} 2)",
             R"(kuv_login_entries_flagged{rating="Suspicious"} 1)",
             "kuv_vault_items 2",
             "kuv_vault_bytes 1024",
         }) {
        EXPECT_TRUE(got.count(wanted)) << wanted;
    }
}

TEST(MetricsText, TheSameSeriesAndCommentsWhateverWasFound) {
    // A dashboard sees 0 rather than a gap, and the collector sees the same families each time.
    const auto busy = lines(metrics_text(busy_machine()));
    const auto empty = lines(metrics_text(empty_machine()));
    // Must stop the test on a mismatch, because the loop indexes both vectors with the same i.
    ASSERT_EQ(busy.size(), empty.size());
    for (std::size_t i = 0; i < busy.size(); ++i) {
        if (busy[i].rfind('#', 0) == 0) {
            EXPECT_EQ(busy[i], empty[i]);
        } else {
            // Same series name and labels; only the value differs.
            EXPECT_EQ(busy[i].substr(0, busy[i].rfind(' ')),
                      empty[i].substr(0, empty[i].rfind(' ')));
        }
    }
}

TEST(MetricsText, GaugesWithHelpAndTypeFirstAndNoTimestamps) {
    std::string family;
    for (const auto& line : lines(metrics_text(busy_machine()))) {
        if (line.rfind("# HELP ", 0) == 0) {
            // "# HELP " is 7 characters long, so the name runs from there to the next space. It is
            // kept for the TYPE and sample lines that follow, which must belong to this family.
            family = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(family.rfind("kuv_", 0), 0u) << line;
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            EXPECT_EQ(line, "# TYPE " + family + " gauge");
            continue;
        }
        // name{labels} value: exactly one space after the labels, so no timestamp follows.
        const auto labels_end = line.rfind('}');
        // Searching from the closing brace keeps a space inside a label value from being taken for
        // the one before the figure.
        const auto value_at = line.find(' ', labels_end == std::string::npos ? 0 : labels_end);
        EXPECT_EQ(line.find(' ', value_at + 1), std::string::npos) << line;
        EXPECT_EQ(line.rfind(family, 0), 0u) << line << " outside " << family;
    }
}

TEST(MetricsText, LabelValuesAreEscaped) {
    // Each pair is raw text and its escaped form. In the raw literals a backslash is a real
    // character, so the newline in "a\nb" must come out as a backslash and an n, while non-ASCII
    // letters pass unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"1.0", "1.0"},      {R"(a"b)", R"(a\"b)"}, {R"(a\b)", R"(a\\b)"},
        {"a\nb", R"(a\nb)"}, {"ünï", "ünï"},
    };
    for (const auto& [raw, escaped] : cases)
        EXPECT_EQ(label_value(raw), escaped) << raw;
    auto input = empty_machine();
    input.version = "2\"x";
    EXPECT_NE(metrics_text(input).find(R"(kuv_build_info{version="2\"x"} 1)"), std::string::npos);
}

}  // namespace
}  // namespace kuv::cli
