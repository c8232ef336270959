#include "core/security/threat_assessment.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>

#include "core/security/job_command.h"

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

// ---- Linux jobs: autostart entries and user units ----

// Folders under the home folder where programs are installed per user by design, so a dot in
// their names hides nothing: the XDG base directories (~/.local/bin is where pip, pipx and
// most installers put commands; ~/.local/share/<app> holds per-user applications such as the
// JetBrains Toolbox, Steam or Flatpak's user installation; ~/.local/lib and ~/.local/opt
// likewise), and the tool-chain managers whose documented home is a dot-folder of their own
// (cargo and rustup, nvm, volta, deno, bun, npm's usual user prefix, pyenv, rbenv, SDKMAN!,
// Nix profiles, .NET global tools, GHCup). Below them a dot-folder is a hiding place again
// (~/.local/share/.x/agent).
constexpr std::array<std::string_view, 21> PER_USER_INSTALL_PLACES = {
    ".local/bin/",         ".local/share/",       ".local/lib/",    ".local/opt/",
    ".cargo/bin/",         ".rustup/toolchains/", ".nvm/versions/", ".volta/bin/",
    ".volta/tools/",       ".deno/bin/",          ".bun/bin/",      ".npm-global/bin/",
    ".pyenv/shims/",       ".pyenv/versions/",    ".rbenv/shims/",  ".rbenv/versions/",
    ".sdkman/candidates/", ".nix-profile/bin/",   ".dotnet/tools/", ".ghcup/bin/",
    ".juliaup/bin/"};

// What marks downloaded or hidden code in an interpreter's arguments. A temporary folder is
// judged by where the script or program lies, not by its name appearing in the text.
constexpr std::array<std::string_view, 4> LINUX_PAYLOAD_KEYWORDS = {"curl", "wget", "base64",
                                                                    "eval"};

// Folders whose content vanishes at reboot and that anyone can write to.
constexpr std::array<std::string_view, 4> TEMPORARY_FOLDERS = {"/tmp/", "/var/tmp/", "/dev/shm/",
                                                               "/run/user/"};

// Library folders only the system writes: libraries preloaded from elsewhere are injected.
constexpr std::array<std::string_view, 5> SYSTEM_LIBRARY_FOLDERS = {
    "/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/local/lib/"};

bool has_hidden_component(std::string_view path) {
    return path.starts_with('.') || contains(path, "/.");
}

// A path below the home folder is judged from the home folder down (a home folder may itself
// lie below /tmp in a test or a live session); anything else by its full path.
bool in_hiding_place(const std::string& path, const std::string& home) {
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    std::string_view p = normal;
    if (!home.empty()) {
        const std::string prefix = std::filesystem::path(home).lexically_normal().string() +
                                   (home.ends_with('/') ? "" : "/");
        if (p.starts_with(prefix)) {
            p.remove_prefix(prefix.size());
            for (auto place : PER_USER_INSTALL_PLACES) {
                if (p.starts_with(place)) {
                    p.remove_prefix(place.size());
                    break;
                }
            }
            return has_hidden_component(p);
        }
    }
    for (auto folder : TEMPORARY_FOLDERS) {
        if (p.starts_with(folder)) return true;
    }
    return has_hidden_component(p);
}

// Both the path the job names and the file it leads to (a link in ~/.local/bin may point
// into a hidden folder).
bool hidden_file(const std::string& path, const std::string& home) {
    if (in_hiding_place(path, home)) return true;
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(path, ec);
    return !ec && in_hiding_place(resolved.string(), home);
}

// A script no package installed, outside the home folder and /usr/local, run by a system
// interpreter: the shape of a dropped payload (/opt/x/payload.py), not of a user's own tool.
bool odd_script_place(const std::string& path, const std::string& home) {
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    if (!home.empty() &&
        normal.starts_with(std::filesystem::path(home).lexically_normal().string() + "/"))
        return false;
    return !normal.starts_with("/usr/local/");
}

// Whether a list of libraries (LD_PRELOAD, split at ":" and " ") or folders (LD_LIBRARY_PATH,
// where an empty entry means the working folder) reaches outside the system library folders.
bool outside_system_libraries(std::string_view list, bool empty_entry_counts) {
    if (list.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const auto end = list.find_first_of(": ", start);
        const auto entry = list.substr(start, end == std::string_view::npos ? end : end - start);
        if (entry.empty()) {
            if (empty_entry_counts) return true;
        } else {
            const std::string normal =
                std::filesystem::path(entry).lexically_normal().string() + "/";
            bool system = false;
            for (auto folder : SYSTEM_LIBRARY_FOLDERS)
                system = system || normal.starts_with(folder);
            if (!system) return true;
        }
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

std::string_view job_noun(JobSource source) {
    return source == JobSource::UserUnit ? "User unit" : "Autostart entry";
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

struct Finding {
    ThreatLevel level = ThreatLevel::Clean;
    std::string rationale;
};

std::string orphan_noun(JobSource source) {
    return source == JobSource::UserUnit ? "user unit" : "autostart entry";
}

// The rating of one command a Linux job starts: the worst of what is wrong with it (the first
// of equals); Clean when nothing is.
Finding assess_command(const LaunchAgentRecord& record, const JobCommand& command) {
    const auto noun = job_noun(record.source);
    const bool at_login = record.run_at_load;
    const std::string program = command.program.value_or(command.arguments.front());
    if (!command.program_exists) {
        // Only a job whose main program is gone is an orphan; a missing helper (an
        // ExecStop= tool not installed here) fails that step alone.
        if (!at_login || (command.key != "Exec" && command.key != "ExecStart")) return {};
        return {ThreatLevel::Suspicious,
                fmt::format("Orphaned {}: program '{}' does not exist on disk.",
                            orphan_noun(record.source), program)};
    }
    Finding worst;
    const auto consider = [&](ThreatLevel level, std::string rationale) {
        if (level > worst.level) worst = {level, std::move(rationale)};
    };
    const std::string words = joined(command.arguments);
    if (interpreter_of(program) != Interpreter::None) {
        bool payload = command.inline_code && at_login;
        for (auto keyword : LINUX_PAYLOAD_KEYWORDS)
            payload = payload || contains(words, keyword);
        if (payload) {
            consider(ThreatLevel::Suspicious,
                     fmt::format("{} runs inline or downloaded code through an interpreter: '{}'.",
                                 noun, words));
        }
    }
    if (!at_login) return worst;
    for (const auto& assignment : command.environment) {
        const auto eq = assignment.find('=');
        const std::string_view name = std::string_view(assignment).substr(0, eq);
        const std::string_view value = std::string_view(assignment).substr(eq + 1);
        if (name == "LD_PRELOAD" && outside_system_libraries(value, false)) {
            consider(ThreatLevel::Malicious,
                     fmt::format("{} preloads a library from outside the system library folders: "
                                 "'{}'.",
                                 noun, assignment));
        }
        if (name == "LD_LIBRARY_PATH" && outside_system_libraries(value, true)) {
            consider(ThreatLevel::Suspicious,
                     fmt::format("{} loads libraries from outside the system library folders: "
                                 "'{}'.",
                                 noun, assignment));
        }
    }
    if (!command.program_owned && hidden_file(program, record.home)) {
        consider(ThreatLevel::Malicious,
                 fmt::format("{} starts a program no package installed from a hidden or "
                             "temporary folder: '{}'.",
                             noun, program));
    }
    if (!command.script || command.script_owned) return worst;
    const std::string& script = *command.script;
    if (!command.script_exists) {
        consider(ThreatLevel::Suspicious,
                 fmt::format("Orphaned {}: script '{}' does not exist on disk.",
                             orphan_noun(record.source), script));
    } else if (hidden_file(script, record.home)) {
        consider(ThreatLevel::Malicious,
                 fmt::format("{} runs a script no package installed from a hidden or temporary "
                             "folder: '{}'.",
                             noun, script));
    } else if (odd_script_place(script, record.home)) {
        consider(ThreatLevel::Suspicious,
                 fmt::format("{} runs a script no package installed from outside the home "
                             "folder: '{}'.",
                             noun, script));
    }
    return worst;
}

// The worst finding among the job's commands; the first of equals.
Finding assess_linux_job(const LaunchAgentRecord& record) {
    const auto noun = job_noun(record.source);
    if (record.too_large) {
        return {ThreatLevel::Suspicious,
                fmt::format("{} too large to read, so what it starts cannot be checked: '{}'.",
                            noun, record.plist_path)};
    }
    if (record.commands.empty()) {
        if (!record.run_at_load) return {};
        return {ThreatLevel::Suspicious, fmt::format("Orphaned {}: it names no program to start.",
                                                     orphan_noun(record.source))};
    }
    Finding worst;
    for (const auto& command : record.commands) {
        Finding f = assess_command(record, command);
        if (f.level > worst.level) worst = std::move(f);
    }
    return worst;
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

    if (record.source != JobSource::LaunchdJob) {
        Finding finding = assess_linux_job(record);
        if (finding.level >= ThreatLevel::Suspicious) {
            verdict.threat_level = finding.level;
            verdict.action = RecommendedAction::Quarantine;
            verdict.rationale = std::move(finding.rationale);
        }
        return verdict;
    }

    if (record.too_large) {
        verdict.threat_level = ThreatLevel::Suspicious;
        verdict.action = RecommendedAction::Quarantine;
        verdict.rationale = fmt::format(
            "Launchd job file too large to read, so what it starts cannot be checked: '{}'.",
            record.plist_path);
        return verdict;
    }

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
