/*
 * Turns one scan reply and the vault list into Prometheus text. Each metric is written as a family
 * header followed by its samples, appended in a fixed order to one Exposition buffer that is
 * handed over at the end. Counts by kind and by rating start from zero for the known labels and
 * are then added up from the reply, which keeps a series present when nothing was found. Keys read
 * with at() must exist, or the JSON library throws and no text is returned.
 */
#include "cli/metrics_text.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>

#include "core/telemetry/sludge/artifact_patterns.h"

namespace kuv::cli {

namespace {

// The ratings a flagged login entry can carry; entries rated Keep are not findings.
constexpr std::array<std::string_view, 2> RATINGS{"Suspicious", "Malicious"};

/// A sample value: whole numbers as integers, others in their shortest round-trip form.
std::string number(double value) {
    // Has to come first: converting an infinity or NaN to an integer below would be undefined. NaN
    // fails both comparisons and falls through to "NaN".
    if (!std::isfinite(value)) return value > 0 ? "+Inf" : value < 0 ? "-Inf" : "NaN";
    // The bound is 2^53, up to which a double holds every whole number exactly. So 3.0 prints as
    // "3" and 0.25 as "0.25".
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return fmt::format("{}", static_cast<std::int64_t>(value));
    return fmt::format("{}", value);
}

std::string number(std::uint64_t value) {
    return fmt::format("{}", value);
}

// Collects the text in call order. The caller has to write a family before its samples, as nothing
// here checks it.
class Exposition {
  public:
    void family(std::string_view name, std::string_view help) {
        text_ += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
    }
    void sample(std::string_view name, const std::string& value) {
        text_ += fmt::format("{} {}\n", name, value);
    }
    void sample(std::string_view name, std::string_view label, const std::string& label_text,
                const std::string& value) {
        // Only the label's text is escaped; metric and label names are written as given.
        text_ += fmt::format("{}{{{}=\"{}\"}} {}\n", name, label, label_value(label_text), value);
    }
    // Moves the buffer out, so it is called once, after the last sample.
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

/// Bytes and folder counts by pattern type, every known type present.
struct ByPattern {
    // Sorted maps, so the series come out in the same order on each run.
    std::map<std::string, std::uint64_t> bytes;
    std::map<std::string, std::uint64_t> folders;

    explicit ByPattern(const Json& items) {
        // Zeros first, so a kind without findings still gets its sample.
        for (const auto& row : ARTIFACT_PATTERNS) {
            bytes[std::string(row.pattern_type)] = 0;
            folders[std::string(row.pattern_type)] = 0;
        }
        // A null or other non-list value leaves the zeros standing.
        if (!items.is_array()) return;
        for (const auto& item : items) {
            const std::string type = item.at("pattern_type").get<std::string>();
            // A type missing from the table is not dropped: the map creates its entry at zero and
            // it becomes an extra series.
            bytes[type] += item.at("size_bytes").get<std::uint64_t>();
            folders[type] += 1;
        }
    }
};

}  // namespace

std::string label_value(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    // One pass over the input, so a backslash added for a quote is not escaped again: a"b becomes
    // a\"b.
    for (const char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string metrics_text(const MetricsInput& input) {
    const Json& scan = input.scan;
    Exposition out;

    out.family("kuv_build_info", "The KUV version that wrote these figures; always 1.");
    out.sample("kuv_build_info", "version", input.version, "1");

    out.family("kuv_scan_timestamp_seconds",
               "When the scan behind these figures started, in seconds since the epoch.");
    out.sample("kuv_scan_timestamp_seconds", number(input.scan_started_at));
    out.family("kuv_scan_duration_seconds", "How long the scan behind these figures took.");
    out.sample("kuv_scan_duration_seconds", number(input.scan_seconds));

    const ByPattern reclaimable(scan.at("sludge_items"));
    out.family("kuv_sludge_reclaimable_bytes",
               "Build artefact folders ready to move into the vault, in bytes, by kind.");
    for (const auto& [type, bytes] : reclaimable.bytes)
        out.sample("kuv_sludge_reclaimable_bytes", "pattern_type", type, number(bytes));
    out.family("kuv_sludge_reclaimable_folders",
               "Build artefact folders ready to move into the vault, by kind.");
    for (const auto& [type, count] : reclaimable.folders)
        out.sample("kuv_sludge_reclaimable_folders", "pattern_type", type, number(count));

    // A reply without this key counts as an empty list and yields zeros, unlike sludge_items
    // above, which must be there.
    const ByPattern kept(scan.value("kept_sludge_items", Json::array()));
    out.family("kuv_sludge_kept_bytes",
               "Build artefact folders the rules keep (small, recent, uncommitted work, in use), "
               "in bytes, by kind.");
    for (const auto& [type, bytes] : kept.bytes)
        out.sample("kuv_sludge_kept_bytes", "pattern_type", type, number(bytes));
    out.family("kuv_sludge_kept_folders",
               "Build artefact folders the rules keep (small, recent, uncommitted work, in use), "
               "by kind.");
    for (const auto& [type, count] : kept.folders)
        out.sample("kuv_sludge_kept_folders", "pattern_type", type, number(count));

    const Json& runaways = scan.at("zombie_items");
    // Percent of one core becomes a number of cores: processes at 150 and 50 percent add up to 2.
    double cores = 0.0;
    for (const auto& process : runaways)
        cores += process.at("cpu_percent").get<double>() / 100.0;
    out.family("kuv_runaway_processes",
               "Orphaned dev processes judged runaways: detached and burning CPU, or leaking "
               "memory.");
    // The cast picks the integer overload; where size_t is a different type from uint64_t the call
    // would be ambiguous with the double one.
    out.sample("kuv_runaway_processes", number(static_cast<std::uint64_t>(runaways.size())));
    out.family("kuv_runaway_cpu_ratio",
               "The CPU the runaway processes use together; 1 is one core fully busy.");
    out.sample("kuv_runaway_cpu_ratio", number(cores));

    std::map<std::string, std::uint64_t> by_rating;
    for (const auto rating : RATINGS)
        by_rating[std::string(rating)] = 0;
    // A rating outside RATINGS would open a series of its own here.
    for (const auto& entry : scan.at("security_items"))
        by_rating[entry.at("threat_level").get<std::string>()] += 1;
    out.family("kuv_login_entries_flagged",
               "Login entries (autostart entries, user units, launch agents) flagged by the "
               "scan, by rating.");
    for (const auto& [rating, count] : by_rating)
        out.sample("kuv_login_entries_flagged", "rating", rating, number(count));

    std::uint64_t vault_bytes = 0;
    std::uint64_t vault_items = 0;
    // Anything but a list is reported as an empty vault: 0 items and 0 bytes.
    if (input.vault.is_array()) {
        for (const auto& entry : input.vault) {
            vault_bytes += entry.at("size_bytes").get<std::uint64_t>();
            ++vault_items;
        }
    }
    out.family("kuv_vault_items", "Items in the quarantine vault.");
    out.sample("kuv_vault_items", number(vault_items));
    out.family("kuv_vault_bytes", "Space the quarantine vault's items hold, in bytes.");
    out.sample("kuv_vault_bytes", number(vault_bytes));
    return out.take();
}

}  // namespace kuv::cli
