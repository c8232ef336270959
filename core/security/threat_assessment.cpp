#include "core/security/threat_assessment.h"

#include <fmt/format.h>
#include <array>

namespace kuv {
namespace {

constexpr std::array<std::string_view, 9> INTERPRETER_SUFFIXES = {
    "/sh", "/bash", "/zsh", "/dash", "/osascript", "/python", "/python3", "/perl", "/ruby"};

constexpr std::array<std::string_view, 5> PAYLOAD_KEYWORDS = {"curl", "wget", "base64", "/tmp/",
                                                              "eval"};

constexpr std::array<std::string_view, 4> HIDDEN_OR_TEMPORARY = {"/.", "/tmp/", "/var/tmp/",
                                                                 "Library/Containers/"};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string joined_arguments(const LaunchAgentRecord& record) {
    std::string joined;
    for (std::size_t i = 0; i < record.program_arguments.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += record.program_arguments[i];
    }
    return joined;
}

bool is_interpreter(std::string_view target) {
    for (auto suffix : INTERPRETER_SUFFIXES) {
        if (target.ends_with(suffix)) return true;
    }
    return false;
}

bool has_payload(const LaunchAgentRecord& record, std::string_view joined) {
    for (auto keyword : PAYLOAD_KEYWORDS) {
        if (contains(joined, keyword)) return true;
    }
    if (!record.run_at_load) return false;
    for (const auto& arg : record.program_arguments) {
        if (arg == "-c" || arg == "-e") return true;
    }
    return false;
}

// Decodes one UTF-8 sequence at i (the text is valid UTF-8 by construction, but a stray byte
// is still handled); returns the code point and advances i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
    if (i + n > s.size()) n = 1;
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1Fu) : n == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    i += n;
    return cp;
}

}  // namespace

std::string_view threat_level_text(ThreatLevel level) {
    switch (level) {
        case ThreatLevel::Clean:
            return "Clean";
        case ThreatLevel::LowRisk:
            return "LowRisk";
        case ThreatLevel::Suspicious:
            return "Suspicious";
        case ThreatLevel::Malicious:
            return "Malicious";
    }
    return "Clean";
}

std::string optional_form(const std::optional<std::string>& text) {
    if (!text) return "None";
    std::string out = "Some(\"";
    const std::string_view s = *text;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(s, i);
        switch (cp) {
            case U'\\':
                out += "\\\\";
                break;
            case U'"':
                out += "\\\"";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    out.append(s.substr(start, i - start));
                }
        }
    }
    out += "\")";
    return out;
}

LaunchAgentVerdict assess_launch_agent(const LaunchAgentRecord& record) {
    LaunchAgentVerdict verdict;
    verdict.label = record.label;
    verdict.plist_path = record.plist_path;
    verdict.plist_file = record.plist_file;

    if (!record.target_exists) {
        verdict.threat_level = ThreatLevel::Suspicious;
        verdict.action = RecommendedAction::Quarantine;
        verdict.rationale =
            fmt::format("Orphaned launchd entry: target binary '{}' does not exist on disk.",
                        optional_form(record.target));
        return verdict;
    }

    const std::string target = record.target.value_or("");
    const std::string joined = joined_arguments(record);
    if (is_interpreter(target) && has_payload(record, joined)) {
        verdict.threat_level = ThreatLevel::Suspicious;
        verdict.action = RecommendedAction::Quarantine;
        verdict.rationale =
            fmt::format("Interpreter wrapper ({}) executing inline or network payload: '{}'.",
                        optional_form(record.target), joined);
        return verdict;
    }

    if (record.is_unsigned && record.run_at_load) {
        for (auto marker : HIDDEN_OR_TEMPORARY) {
            if (!contains(target, marker)) continue;
            verdict.threat_level = ThreatLevel::Malicious;
            verdict.action = RecommendedAction::Quarantine;
            verdict.rationale = fmt::format(
                "Unsigned background executable in hidden or temporary path: '{}'.", target);
            return verdict;
        }
    }
    return verdict;
}

}  // namespace kuv
