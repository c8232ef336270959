/*
 * Reduces launch agent records to the ones recommended for quarantine and words them for people.
 * Records pass through assess_launch_agent in flagged_launch_agents; security_items then moves the
 * kept verdicts into report items, and to_json writes those with the rationale unchanged.
 * Rewording is a separate step: off macOS, job_rationale_text recognises launchd sentences by
 * their exact text and rebuilds them. No state is kept between calls.
 */
#include "core/security/security_item.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace kuv {

// Judges the path text alone and opens no file. The tests go from narrow to broad, so their order
// matters: a .service under /dbus-1/services/ has to be caught before the general unit test, and a
// .conf under /environment.d/ before the plain .conf test.
std::string_view job_kind_text(std::string_view plist_path) {
    const auto ends = [&](std::string_view suffix) { return plist_path.ends_with(suffix); };
    const auto has = [&](std::string_view part) {
        return plist_path.find(part) != std::string_view::npos;
    };
    if (ends(".plist")) return "launchd job";
    if (ends(".desktop")) return "autostart entry";
    if (has("/dbus-1/services/") && ends(".service")) return "D-Bus session service";
    if ((has("/environment.d/") && ends(".conf")) || ends("/systemd/user.conf") ||
        has("/systemd/user.conf.d/"))
        return "session environment file";
    if (ends(".service") || ends(".timer") || ends(".socket") || ends(".path")) return "user unit";
    if (ends(".conf")) return "user unit drop-in";
    return "startup job";
}

namespace {

// Reads an optional form at the start of `text` (`None`, or `Some("…")` with the escapes
// `optional_form` writes) into `program`; returns what follows it, or nothing when the text does
// not start with one.
std::optional<std::string_view> read_optional_form(std::string_view text,
                                                   std::optional<std::string>& program) {
    if (text.starts_with("None")) {
        program.reset();
        return text.substr(4);
    }
    if (!text.starts_with("Some(\"")) return std::nullopt;
    std::string out;
    // Starts just past the six characters of `Some("`. For `Some("/a\"b") tail` the loop collects
    // /a"b and stops at the unescaped quote, and ` tail` goes back to the caller.
    std::size_t i = 6;
    while (i < text.size() && text[i] != '"') {
        if (text[i] != '\\') {
            out += text[i++];
            continue;
        }
        if (++i >= text.size()) return std::nullopt;
        const char escaped = text[i++];
        switch (escaped) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '0':
                out += '\0';
                break;
            case 'u': {
                const std::size_t close = text.find('}', i);
                if (i >= text.size() || text[i] != '{' || close == std::string_view::npos)
                    return std::nullopt;
                std::uint32_t cp = 0;
                for (std::size_t h = i + 1; h < close; ++h) {
                    const char c = text[h];
                    const int digit = c >= '0' && c <= '9'   ? c - '0'
                                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                             : -1;
                    // The range test comes before the multiplication, so cp is at most 0x10FFFF
                    // when it takes another digit and cannot overflow 32 bits, however many digits
                    // follow.
                    if (digit < 0 || cp > 0x10FFFF) return std::nullopt;
                    cp = cp * 16 + static_cast<std::uint32_t>(digit);
                }
                // Only control characters are written this way; they stay in the text as
                // their one byte (U+0080..U+009F as their two UTF-8 bytes).
                if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    // Two-byte UTF-8: U+0085 gives 0xC0 | 2 = 0xC2, then 0x80 | 5 = 0x85.
                    out += static_cast<char>(0xC0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    return std::nullopt;
                }
                i = close + 1;
                break;
            }
            default:
                out += escaped;
        }
    }
    if (i + 1 >= text.size() || text[i] != '"' || text[i + 1] != ')') return std::nullopt;
    // Assigned after the closing quote and parenthesis are checked, so a malformed form leaves the
    // caller's value as it was.
    program = std::move(out);
    return text.substr(i + 2);
}

constexpr std::string_view NOT_RUN_HERE = "A macOS launchd job, which this system never runs: ";

}  // namespace

// Matches the sentence against known launchd wordings, takes out the variable part and sets it in
// a new sentence. Text that does not fit falls through to the last return and comes back
// unchanged.
std::string job_rationale_text(std::string_view rationale, std::string_view plist_path) {
#ifdef __APPLE__
    (void)plist_path;
    return std::string(rationale);
#else
    if (!plist_path.ends_with(".plist")) return std::string(rationale);
    // These pieces have to equal the wording of the incoming rationales character for character;
    // if that wording changes, the sentence is no longer recognised and stays in its macOS form.
    constexpr std::string_view ORPHAN = "Orphaned launchd entry: target binary '";
    constexpr std::string_view ORPHAN_END = "' does not exist on disk.";
    constexpr std::string_view WRAPPER = "Interpreter wrapper (";
    constexpr std::string_view WRAPPER_MIDDLE = ") executing inline or network payload: '";
    constexpr std::string_view HIDDEN =
        "Unsigned background executable in hidden or temporary path: '";
    constexpr std::string_view TOO_LARGE = "Launchd job file too large to read";
    std::optional<std::string> program;
    if (rationale.starts_with(ORPHAN)) {
        const auto rest = read_optional_form(rationale.substr(ORPHAN.size()), program);
        if (rest && *rest == ORPHAN_END) {
            return program
                       ? fmt::format("{}its program '{}' does not exist.", NOT_RUN_HERE, *program)
                       : fmt::format("{}it names no program.", NOT_RUN_HERE);
        }
    } else if (rationale.starts_with(WRAPPER)) {
        const auto rest = read_optional_form(rationale.substr(WRAPPER.size()), program);
        if (rest && program && rest->starts_with(WRAPPER_MIDDLE) && rest->ends_with("'.")) {
            // Cuts the fixed middle off the front and the closing quote and full stop off the
            // back: `) executing inline or network payload: 'curl x | sh'.` leaves curl x | sh.
            const std::string_view arguments =
                rest->substr(WRAPPER_MIDDLE.size(), rest->size() - WRAPPER_MIDDLE.size() - 2);
            return fmt::format("{}it runs inline or downloaded code through {}: '{}'.",
                               NOT_RUN_HERE, *program, arguments);
        }
    } else if (rationale.starts_with(HIDDEN) && rationale.ends_with("'.")) {
        // The minus one keeps the opening quote, the last character of the prefix, so the tail
        // reads '/tmp/x'. with its quotes and full stop already in place.
        return fmt::format("{}it starts a program in a hidden or temporary folder at load: {}",
                           NOT_RUN_HERE, rationale.substr(HIDDEN.size() - 1));
    } else if (rationale.starts_with(TOO_LARGE)) {
        return fmt::format("{}its file is too large to read, so what it starts cannot be checked.",
                           NOT_RUN_HERE);
    }
    return std::string(rationale);
#endif
}

Json to_json(const SecurityItem& item) {
    Json j = Json::object();
    j["label"] = item.label;
    j["plist_path"] = item.plist_path;
    j["threat_level"] = std::string(threat_level_text(item.threat_level));
    j["rationale"] = item.rationale;
    return j;
}

std::vector<LaunchAgentVerdict> flagged_launch_agents(
    const std::vector<LaunchAgentRecord>& records) {
    std::vector<LaunchAgentVerdict> flagged;
    for (const auto& record : records) {
        auto verdict = assess_launch_agent(record);
        if (verdict.action == RecommendedAction::Quarantine) flagged.push_back(std::move(verdict));
    }
    return flagged;
}

std::vector<SecurityItem> security_items(const std::vector<LaunchAgentRecord>& records) {
    std::vector<SecurityItem> items;
    for (auto& verdict : flagged_launch_agents(records)) {
        // Filled by position, so the order must follow the fields of SecurityItem; swapping two
        // strings would still compile. The loop keeps the temporary vector alive until it ends, so
        // its verdicts can be moved from.
        items.push_back({std::move(verdict.label), std::move(verdict.plist_path),
                         verdict.threat_level, std::move(verdict.rationale)});
    }
    return items;
}

}  // namespace kuv
