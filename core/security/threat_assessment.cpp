#include "core/security/threat_assessment.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "core/security/file_place.h"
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

// ---- Linux jobs: autostart entries, user units, the session's environment, D-Bus services ----

// Folders under the home folder where programs are installed per user by design, so a dot in
// their names hides nothing: the XDG base directories (~/.local/bin is where pip, pipx and
// most installers put commands; ~/.local/share/<app> holds per-user applications such as the
// JetBrains Toolbox, Steam or Flatpak's user installation; ~/.local/lib and ~/.local/opt
// likewise; older pipx kept its environments in ~/.local/pipx), the tool-chain and version
// managers whose documented home is a dot-folder of their own (cargo and rustup, nvm, volta,
// deno, bun, npm's usual user prefix, yarn's global folder, pyenv, rbenv, asdf, SDKMAN!, Nix
// profiles, .NET global tools, GHCup, juliaup, Homebrew's per-user prefix), and vendors that
// install into a dot-folder of the home folder (Dropbox's ~/.dropbox-dist). Below them a
// dot-folder is a hiding place again (~/.local/share/.x/agent).
constexpr std::array<std::string_view, 30> PER_USER_INSTALL_PLACES = {
    ".local/bin/",
    ".local/share/",
    ".local/lib/",
    ".local/opt/",
    ".local/pipx/venvs/",
    ".cargo/bin/",
    ".rustup/toolchains/",
    ".nvm/versions/",
    ".volta/bin/",
    ".volta/tools/",
    ".deno/bin/",
    ".bun/bin/",
    ".npm-global/bin/",
    ".yarn/bin/",
    ".config/yarn/global/node_modules/",
    ".pyenv/shims/",
    ".pyenv/versions/",
    ".rbenv/shims/",
    ".rbenv/versions/",
    ".asdf/shims/",
    ".asdf/installs/",
    ".sdkman/candidates/",
    ".nix-profile/bin/",
    ".dotnet/tools/",
    ".ghcup/bin/",
    ".juliaup/bin/",
    ".linuxbrew/",
    ".dropbox-dist/",
    ".nix-profile/libexec/",
    ".nix-profile/lib/"};

// Install prefixes outside the home folder whose documented name has a dot: Homebrew on Linux
// installs into the home folder of a "linuxbrew" user.
constexpr std::array<std::string_view, 1> SYSTEM_INSTALL_PREFIXES = {"/home/linuxbrew/.linuxbrew/"};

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

// Variables that change what a started program loads or runs: the dynamic loader's, the
// shells' start-up files, the interpreters' module paths and options, the search path.
constexpr std::array<std::string_view, 16> CODE_VARIABLES = {
    "BASH_ENV",  "ENV",        "PYTHONPATH", "PYTHONHOME",    "PYTHONSTARTUP", "NODE_OPTIONS",
    "NODE_PATH", "PERL5LIB",   "PERL5OPT",   "PERLLIB",       "RUBYLIB",       "RUBYOPT",
    "PATH",      "GCONV_PATH", "LD_AUDIT",   "GIO_MODULE_DIR"};

bool has_hidden_component(std::string_view path) {
    return path.starts_with('.') || contains(path, "/.");
}

bool in_temporary_folder(std::string_view path) {
    for (auto folder : TEMPORARY_FOLDERS) {
        if (path.starts_with(folder)) return true;
    }
    return false;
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
            const std::string folder = std::string(p) + "/";  // a place names itself too
            for (auto place : PER_USER_INSTALL_PLACES) {
                if (folder.starts_with(place)) {
                    p.remove_prefix(std::min(place.size(), p.size()));
                    break;
                }
            }
            return has_hidden_component(p);
        }
    }
    for (auto prefix : SYSTEM_INSTALL_PREFIXES) {
        if (p.starts_with(prefix)) return has_hidden_component(p.substr(prefix.size()));
    }
    return in_temporary_folder(p) || has_hidden_component(p);
}

// The file a path leads to when it is a link, else nothing.
std::optional<std::string> link_target(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return std::nullopt;
    const auto resolved = std::filesystem::canonical(path, ec);
    if (ec || resolved == std::filesystem::path(path)) return std::nullopt;
    return resolved.string();
}

// A link is judged by the file it leads to (a pipx command in ~/.local/bin leads into its
// environment), a plain file by its path.
bool hidden_file(const std::string& path, const std::string& home) {
    const auto target = link_target(path);
    return in_hiding_place(target.value_or(path), home);
}

bool below_home(const std::string& normal, const std::string& home) {
    return !home.empty() &&
           normal.starts_with(std::filesystem::path(home).lexically_normal().string() + "/");
}

// A temporary folder, or a place someone other than the user and the administrator can write.
// Below the home folder only who can write counts (a home folder may lie below /tmp).
bool open_place(const std::string& path, const std::string& home) {
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    return (!below_home(normal, home) && in_temporary_folder(normal)) ||
           others_can_write(normal, home);
}

// How a rationale names a file: the path the job gives and, for a link, the file it leads to.
std::string file_words(const std::string& path) {
    const auto target = link_target(path);
    if (!target) return fmt::format("'{}'", path);
    return fmt::format("'{}' (a link to '{}')", path, *target);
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

// Library folders of the system: those listed, and any only the administrator can write
// (/usr/local/cuda/lib64, /opt/vendor/lib).
bool system_library_place(std::string_view entry) {
    const std::string normal = std::filesystem::path(entry).lexically_normal().string() + "/";
    for (auto folder : SYSTEM_LIBRARY_FOLDERS)
        if (normal.starts_with(folder)) return true;
    return only_root_can_write(std::filesystem::path(entry));
}

std::string_view job_noun(JobSource source) {
    switch (source) {
        case JobSource::UserUnit:
            return "User unit";
        case JobSource::SessionEnvironment:
            return "Session environment file";
        case JobSource::DbusService:
            return "D-Bus session service";
        default:
            return "Autostart entry";
    }
}

std::string orphan_noun(JobSource source) {
    switch (source) {
        case JobSource::UserUnit:
            return "user unit";
        case JobSource::DbusService:
            return "D-Bus session service";
        default:
            return "autostart entry";
    }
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

// Every reason a job gives, each once.
struct Findings {
    std::vector<Finding> list;
    void add(ThreatLevel level, std::string rationale) {
        for (const auto& f : list)
            if (f.rationale == rationale) return;
        list.push_back({level, std::move(rationale)});
    }
};

// The words of a value that name files: split at ":", white space and "=" (NODE_OPTIONS'
// "--require=/x"), "$HOME" written out; words that are still variables are skipped.
std::vector<std::string> path_words(std::string_view value, const std::string& home) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= value.size()) {
        const auto end = value.find_first_of(": \t=\"'", start);
        std::string word(value.substr(start, end == std::string_view::npos ? end : end - start));
        for (const std::string_view form : {"${HOME}", "$HOME"}) {
            if (!home.empty() && word.starts_with(form)) word = home + word.substr(form.size());
        }
        if (word.starts_with('/')) out.push_back(std::move(word));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// The reasons one "NAME=value" gives: a library preloaded or a library folder outside the
// system's, a variable that changes what runs pointing into a temporary, world-writable or
// hidden folder.
void judge_assignment(std::string_view noun, const std::string& assignment, const std::string& home,
                      Findings& findings) {
    const auto eq = assignment.find('=');
    if (eq == std::string::npos) return;
    const std::string name = assignment.substr(0, eq);
    const std::string_view value = std::string_view(assignment).substr(eq + 1);
    if (name == "LD_PRELOAD") {
        for (const auto& entry : path_words(value, home)) {
            if (system_library_place(std::filesystem::path(entry).parent_path().string())) continue;
            findings.add(ThreatLevel::Malicious,
                         fmt::format("{} preloads a library from outside the system library "
                                     "folders: '{}'.",
                                     noun, assignment));
            return;
        }
        // A bare name is looked up in the system's folders; a relative path is not.
        if (!value.empty() && path_words(value, home).empty() && contains(value, "/"))
            findings.add(ThreatLevel::Malicious,
                         fmt::format("{} preloads a library from outside the system library "
                                     "folders: '{}'.",
                                     noun, assignment));
        return;
    }
    if (name == "LD_LIBRARY_PATH") {
        // An empty entry means the working folder.
        const bool empty_entry =
            value.empty() || value.front() == ':' || value.back() == ':' || contains(value, "::");
        bool outside = empty_entry && !value.empty();
        for (const auto& entry : path_words(value, home)) {
            if (open_place(entry, home)) {
                findings.add(ThreatLevel::Malicious,
                             fmt::format("{} loads libraries from a temporary or world-writable "
                                         "folder: '{}'.",
                                         noun, assignment));
                return;
            }
            outside = outside || !system_library_place(entry);
        }
        if (outside)
            findings.add(ThreatLevel::Suspicious,
                         fmt::format("{} loads libraries from outside the system library folders: "
                                     "'{}'.",
                                     noun, assignment));
        return;
    }
    if (std::find(CODE_VARIABLES.begin(), CODE_VARIABLES.end(), name) == CODE_VARIABLES.end())
        return;
    bool hidden = false;
    for (const auto& entry : path_words(value, home)) {
        if (open_place(entry, home)) {
            findings.add(ThreatLevel::Malicious,
                         fmt::format("{} sets {}, which decides what runs, to a temporary or "
                                     "world-writable folder: '{}'.",
                                     noun, name, assignment));
            return;
        }
        hidden = hidden || in_hiding_place(entry, home);
    }
    if (hidden)
        findings.add(ThreatLevel::Suspicious,
                     fmt::format("{} sets {}, which decides what runs, to a hidden folder: '{}'.",
                                 noun, name, assignment));
}

// Downloaded or decoded text piped into an interpreter: "curl … | sh", "base64 -d … | bash".
bool pipes_payload_into_interpreter(std::string_view text) {
    const bool fetches = contains(text, "curl") || contains(text, "wget") ||
                         contains(text, "base64") || contains(text, "xxd");
    if (!fetches) return false;
    for (auto bar = text.find('|'); bar != std::string_view::npos; bar = text.find('|', bar + 1)) {
        if (bar + 1 < text.size() && text[bar + 1] == '|') {
            ++bar;
            continue;
        }
        std::string_view rest = text.substr(bar + 1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        for (std::string_view lead : {"sudo ", "exec ", "env "})
            if (rest.starts_with(lead)) rest.remove_prefix(lead.size());
        const auto word_end = rest.find_first_of(" \t;&|)");
        if (interpreter_of(rest.substr(0, word_end)) != Interpreter::None) return true;
    }
    return false;
}

// Code text that names a file in a temporary or world-writable place.
bool code_uses_open_place(std::string_view text, const std::string& home) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto slash = text.find('/', start);
        if (slash == std::string_view::npos) return false;
        if (slash > 0 &&
            std::string_view(" \t'\"=;(&|<>`:").find(text[slash - 1]) == std::string_view::npos) {
            start = slash + 1;
            continue;
        }
        const auto end = text.find_first_of(" \t'\";)&|<>`:", slash);
        const std::string word(
            text.substr(slash, end == std::string_view::npos ? end : end - slash));
        if (word.size() > 1 && open_place(word, home)) return true;
        if (end == std::string_view::npos) return false;
        start = end;
    }
    return false;
}

// The reasons of one command a Linux job starts.
void assess_command(const LaunchAgentRecord& record, const JobCommand& command,
                    Findings& findings) {
    const auto noun = job_noun(record.source);
    const bool at_login = record.run_at_load;
    const std::string program = command.program.value_or(command.arguments.front());
    if (!command.program_exists) {
        // Only a job whose main program is gone is an orphan; a missing helper (an
        // ExecStop= tool not installed here) fails that step alone.
        if (!at_login || (command.key != "Exec" && command.key != "ExecStart")) return;
        findings.add(ThreatLevel::Suspicious,
                     fmt::format("Orphaned {}: program '{}' does not exist on disk.",
                                 orphan_noun(record.source), program));
        return;
    }
    const std::string words = joined(command.arguments);
    if (interpreter_of(program) != Interpreter::None) {
        bool payload = command.inline_code && at_login;
        for (auto keyword : LINUX_PAYLOAD_KEYWORDS)
            payload = payload || contains(words, keyword);
        if (payload && at_login && pipes_payload_into_interpreter(words)) {
            findings.add(ThreatLevel::Malicious,
                         fmt::format("{} downloads or decodes code and runs it through an "
                                     "interpreter: '{}'.",
                                     noun, words));
        } else if (payload && at_login && code_uses_open_place(words, record.home)) {
            findings.add(ThreatLevel::Malicious,
                         fmt::format("{} runs code from a temporary or world-writable folder "
                                     "through an interpreter: '{}'.",
                                     noun, words));
        } else if (payload) {
            findings.add(ThreatLevel::Suspicious,
                         fmt::format("{} runs inline or downloaded code through an interpreter: "
                                     "'{}'.",
                                     noun, words));
        }
    }
    if (!at_login) return;
    for (const auto& assignment : command.environment)
        judge_assignment(noun, assignment, record.home, findings);
    if (!command.program_owned) {
        if (hidden_file(program, record.home)) {
            findings.add(ThreatLevel::Malicious,
                         fmt::format("{} starts a program no package installed from a hidden or "
                                     "temporary folder: {}.",
                                     noun, file_words(program)));
        } else if (open_place(link_target(program).value_or(program), record.home)) {
            findings.add(ThreatLevel::Malicious,
                         fmt::format("{} starts a program no package installed from a folder "
                                     "others can write: {}.",
                                     noun, file_words(program)));
        }
    }
    if (!command.script || command.script_owned) return;
    const std::string& script = *command.script;
    if (!command.script_exists) {
        findings.add(ThreatLevel::Suspicious,
                     fmt::format("Orphaned {}: script '{}' does not exist on disk.",
                                 orphan_noun(record.source), script));
    } else if (record.plist_file == std::filesystem::path(script)) {
        findings.add(ThreatLevel::Malicious,
                     fmt::format("{} runs its own file as a script through '{}'.", noun, program));
    } else if (hidden_file(script, record.home)) {
        findings.add(ThreatLevel::Malicious,
                     fmt::format("{} runs a script no package installed from a hidden or "
                                 "temporary folder: {}.",
                                 noun, file_words(script)));
    } else if (open_place(link_target(script).value_or(script), record.home)) {
        findings.add(ThreatLevel::Malicious,
                     fmt::format("{} runs a script no package installed from a folder others "
                                 "can write: {}.",
                                 noun, file_words(script)));
    } else if (odd_script_place(script, record.home)) {
        findings.add(ThreatLevel::Suspicious,
                     fmt::format("{} runs a script no package installed from outside the home "
                                 "folder: {}.",
                                 noun, file_words(script)));
    }
}

// Every reason of a job, worst first; Clean when there is none.
Finding assess_linux_job(const LaunchAgentRecord& record) {
    const auto noun = job_noun(record.source);
    if (record.too_large) {
        return {ThreatLevel::Suspicious,
                fmt::format("{} too large to read, so what it starts cannot be checked: '{}'.",
                            noun, record.plist_path)};
    }
    Findings findings;
    if (record.link_open_to_others) {
        findings.add(ThreatLevel::Malicious,
                     fmt::format("{} file is a link to '{}', in a folder others can write.", noun,
                                 *record.link_open_to_others));
    }
    if (record.run_at_load) {
        for (const auto& assignment : record.environment)
            judge_assignment(noun, assignment, record.home, findings);
    }
    if (record.commands.empty() && record.environment.empty() &&
        record.source != JobSource::SessionEnvironment && record.source != JobSource::DbusService &&
        record.run_at_load) {
        findings.add(
            ThreatLevel::Suspicious,
            fmt::format("Orphaned {}: it names no program to start.", orphan_noun(record.source)));
    }
    for (const auto& command : record.commands)
        assess_command(record, command, findings);
    std::stable_sort(findings.list.begin(), findings.list.end(),
                     [](const Finding& a, const Finding& b) { return a.level > b.level; });
    Finding out;
    for (const auto& f : findings.list) {
        if (f.level < ThreatLevel::Suspicious) continue;
        out.level = std::max(out.level, f.level);
        if (!out.rationale.empty()) out.rationale += ' ';
        out.rationale += f.rationale;
    }
    return out;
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
    verdict.companions = record.companions;
    verdict.unit_name = record.unit_name;
    verdict.turn_off = record.turn_off;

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
