/*
 * Reads systemd unit text into assignments, merges them into one picture of a service, and splits
 * command and environment values into words. The pieces chain: parse_unit_file on each file,
 * ServiceUnit::apply on each result in order, then split_exec_start on the entries of
 * command_lines and split_environment on the environment values. Order matters in apply, since an
 * empty value wipes what earlier files added. Values stay raw until they are split, because
 * specifiers depend on the unit's name. Both splitters share split_unit_words.
 */
#include "core/security/systemd_unit.h"

#include <cstdint>

#include "core/support/utf8.h"

namespace kuv {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The result points into s, so it must not outlive the text it was cut from.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// One C-style escape after a backslash at s[i]; advances i past it. False when malformed.
bool unescape_one(std::string_view s, std::size_t& i, std::string& out) {
    if (i + 1 >= s.size()) return false;
    const char e = s[++i];
    // From here i stands past the escape letter, and the numeric forms move it on digit by digit.
    // After a failure it may stop midway, so callers give up on the whole value.
    ++i;
    const auto hex = [&](std::size_t digits, std::uint32_t& value) {
        value = 0;
        for (std::size_t k = 0; k < digits; ++k, ++i) {
            if (i >= s.size() || hex_digit(s[i]) < 0) return false;
            value = value * 16 + static_cast<std::uint32_t>(hex_digit(s[i]));
        }
        return true;
    };
    std::uint32_t v = 0;
    switch (e) {
        case 'a':
            out.push_back('\a');
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'v':
            out.push_back('\v');
            return true;
        case 's':
            out.push_back(' ');
            return true;
        case '\\':
        case '"':
        case '\'':
            out.push_back(e);
            return true;
        case 'x':
            if (!hex(2, v) || v == 0) return false;
            out.push_back(static_cast<char>(v));
            return true;
        case 'u':
        case 'U':
            if (!hex(e == 'u' ? 4 : 8, v) || v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
                return false;
            append_utf8(out, v);
            return true;
        default:
            // Octal takes exactly three digits, the first already in e. \101 gives 1, then 1 * 8 +
            // 0 = 8, then 8 * 8 + 1 = 65, the letter A. \400 is 256, more than a byte holds, and
            // fails.
            if (e >= '0' && e <= '7') {
                v = static_cast<std::uint32_t>(e - '0');
                for (int k = 0; k < 2; ++k, ++i) {
                    if (i >= s.size() || s[i] < '0' || s[i] > '7') return false;
                    v = v * 8 + static_cast<std::uint32_t>(s[i] - '0');
                }
                if (v == 0 || v > 0xFF) return false;
                out.push_back(static_cast<char>(v));
                return true;
            }
            return false;
    }
}

std::string expand_specifiers(const std::string& word, const UnitSpecifiers& spec) {
    const std::string& name = spec.unit_name;
    const auto dot = name.rfind('.');
    const std::string without_suffix = dot == std::string::npos ? name : name.substr(0, dot);
    const auto at = without_suffix.find('@');
    const std::string prefix =
        at == std::string::npos ? without_suffix : without_suffix.substr(0, at);
    const std::string instance = at == std::string::npos ? "" : without_suffix.substr(at + 1);
    const auto last_dash = prefix.rfind('-');
    const std::string final_part =
        last_dash == std::string::npos ? prefix : prefix.substr(last_dash + 1);
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%' || i + 1 == word.size()) {
            out.push_back(word[i]);
            continue;
        }
        switch (word[++i]) {
            case '%':
                out.push_back('%');
                break;
            case 'h':
                out += spec.home;
                break;
            case 'n':
                out += name;
                break;
            case 'N':
                out += without_suffix;
                break;
            case 'p':
                out += prefix;
                break;
            case 'i':
                out += instance;
                break;
            case 'I':
                // %I, %P and %J undo the name escapes: instance a-b gives a/b here but a-b for %i.
                out += unescape_unit_name(instance);
                break;
            case 'P':
                out += unescape_unit_name(prefix);
                break;
            case 'j':
                out += final_part;
                break;
            case 'J':
                out += unescape_unit_name(final_part);
                break;
            case 't':
                out += spec.runtime_dir;
                break;
            default:
                out.push_back('%');
                out.push_back(word[i]);
        }
    }
    return out;
}

// Words separated by white space, with single and double quotes, C-style escapes and
// specifiers, as systemd splits command lines and environment assignments.
Result<std::vector<std::string>> split_unit_words(std::string_view command,
                                                  const UnitSpecifiers& specifiers) {
    std::vector<std::string> words;

    std::size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && is_space(command[i]))
            ++i;
        if (i >= command.size()) break;
        // Quoted and bare pieces that touch form one word: a"b c"d becomes ab cd. The word is
        // stored even when empty, so "" counts as an argument.
        std::string word;
        while (i < command.size() && !is_space(command[i])) {
            const char c = command[i];
            if (c == '"' || c == '\'') {
                ++i;
                for (;;) {
                    if (i >= command.size()) return fail("unterminated quote in ExecStart");
                    if (command[i] == c) {
                        ++i;
                        break;
                    }
                    if (command[i] == '\\') {
                        if (!unescape_one(command, i, word)) return fail("bad escape in ExecStart");
                    } else {
                        word.push_back(command[i++]);
                    }
                }
            } else if (c == '\\') {
                if (!unescape_one(command, i, word)) return fail("bad escape in ExecStart");
            } else {
                word.push_back(c);
                ++i;
            }
        }
        // Expansion follows splitting, so a home folder with a space in it stays inside one word,
        // and quotes in an expanded value are not read as syntax.
        words.push_back(expand_specifiers(word, specifiers));
    }
    return words;
}

}  // namespace

std::optional<std::vector<UnitAssignment>> parse_unit_file(std::string_view text) {
    // Join continued lines first: a line ending in a backslash goes on with the next line, and
    // comment lines inside a continuation are dropped.
    std::vector<std::string> lines;
    std::string pending;
    bool continuing = false;
    std::size_t pos = 0;
    // The <= gives the last line its turn when no newline ends it; the npos case then sets pos to
    // size + 1, which stops the loop.
    while (pos <= text.size()) {
        const auto end = text.find('\n', pos);
        std::string_view raw =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
        const std::string_view stripped = trim(raw);
        if (continuing && !stripped.empty() && (stripped.front() == '#' || stripped.front() == ';'))
            continue;
        // A comment that ends in a backslash is not continued, so it cannot swallow the line below
        // it.
        if (!stripped.empty() && stripped.back() == '\\' &&
            !(stripped.front() == '#' || stripped.front() == ';')) {
            pending.append(stripped.substr(0, stripped.size() - 1));
            // The space keeps the words on both sides apart: `ExecStart=/bin/a\` followed by `--x`
            // joins as `ExecStart=/bin/a --x`.
            pending.push_back(' ');
            continuing = true;
            continue;
        }
        pending.append(stripped);
        lines.push_back(std::move(pending));
        // A moved-from string has an unspecified value, so it is emptied before it collects the
        // next line.
        pending.clear();
        continuing = false;
    }
    if (!pending.empty()) lines.push_back(std::move(pending));

    bool any_section = false;
    std::string section;
    std::vector<UnitAssignment> out;
    for (const auto& full : lines) {
        const std::string_view line = trim(full);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (!is_valid_utf8(line)) continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                // A broken header ends the current section, so the lines below it are dropped and
                // not credited to the section above.
                section.clear();
                continue;
            }
            section = std::string(line.substr(1, line.size() - 2));
            any_section = true;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || section.empty()) continue;
        out.push_back({section, std::string(trim(line.substr(0, eq))),
                       std::string(trim(line.substr(eq + 1)))});
    }
    // Tells a file without sections apart from one whose sections hold no assignments, which gives
    // an empty list.
    if (!any_section) return std::nullopt;
    return out;
}

// Merges one file into what earlier calls left, so the unit file goes first and its drop-ins after
// it. A drop-in with `ExecStart=` and then `ExecStart=/bin/new` replaces the command: the first
// line clears the list, the second adds to it. Without the empty line both commands would remain.
void ServiceUnit::apply(const std::vector<UnitAssignment>& assignments) {
    // Seeded once, so later files add to the same lists. The key order set here is the one
    // command_lines returns.
    if (commands.empty()) {
        for (auto key : SERVICE_COMMAND_KEYS)
            commands.emplace_back(std::string(key), std::vector<std::string>{});
    }
    for (const auto& a : assignments) {
        if ((a.section == "Timer" || a.section == "Path") && a.key == "Unit") {
            triggers = a.value;
            continue;
        }
        if (a.section == "Socket" && a.key == "Service") {
            triggers = a.value;
            continue;
        }
        if (a.section == "Socket" && a.key == "Accept") {
            accept = a.value == "yes" || a.value == "true" || a.value == "1" || a.value == "on";
            continue;
        }
        if (a.section != "Service") continue;
        has_service = true;
        if (a.key == "Environment" || a.key == "EnvironmentFile") {
            auto& list = a.key == "Environment" ? environment : environment_files;
            if (a.value.empty()) {
                list.clear();
            } else {
                list.push_back(a.value);
            }
            continue;
        }
        // A key outside SERVICE_COMMAND_KEYS matches no entry and is ignored.
        for (auto& [key, lines] : commands) {
            if (key != a.key) continue;
            if (a.value.empty()) {
                lines.clear();
            } else {
                lines.push_back(a.value);
            }
        }
    }
}

// Grouped by key, not by place in the file: an ExecStop written above ExecStart still comes after
// it.
std::vector<std::pair<std::string, std::string>> ServiceUnit::command_lines() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, lines] : commands) {
        for (const auto& line : lines)
            out.emplace_back(key, line);
    }
    return out;
}

Result<std::vector<std::string>> split_exec_start(std::string_view command,
                                                  const UnitSpecifiers& specifiers) {
    command = trim(command);
    // Strips a run of prefix characters in whatever order they stand, so -@/bin/x becomes /bin/x.
    // If nothing is left the split succeeds with no words, so check for that before using the
    // first one.
    while (!command.empty() &&
           (command.front() == '-' || command.front() == '@' || command.front() == ':' ||
            command.front() == '+' || command.front() == '!'))
        command.remove_prefix(1);
    return split_unit_words(command, specifiers);
}

// Goes through the text once, so the dash made from \x2d is not turned into a slash: a-b\x2dc
// gives a/b-c. A backslash that does not begin a full \xNN is copied as it is.
std::string unescape_unit_name(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-') {
            out.push_back('/');
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                   hex_digit(text[i + 2]) >= 0 && hex_digit(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3])));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Gathers physical lines in pending until one does not end in a backslash, then reads the result
// as one assignment. Unlike parse_unit_file it adds no space at the join, so `A=fo\` followed by
// `o` gives A=foo.
std::vector<std::string> parse_environment_file(std::string_view text) {
    std::vector<std::string> out;
    std::string pending;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const auto end = text.find('\n', pos);
        std::string_view raw =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
        if (!raw.empty() && raw.back() == '\\') {
            pending.append(raw.substr(0, raw.size() - 1));
            continue;
        }
        pending.append(raw);
        const std::string_view line = trim(pending);
        const auto eq = line.find('=');
        if (!line.empty() && line.front() != '#' && line.front() != ';' &&
            eq != std::string_view::npos && eq > 0) {
            std::string_view name = trim(line.substr(0, eq));
            if (name.starts_with("export ")) name = trim(name.substr(7));
            std::string_view value = trim(line.substr(eq + 1));
            // Removes one pair of matching quotes; the length test keeps a lone quote from
            // counting as both ends.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            if (is_valid_utf8(name) && is_valid_utf8(value))
                out.push_back(std::string(name) + "=" + std::string(value));
        }
        pending.clear();
    }
    return out;
}

// A value that cannot be split gives no assignments at all, not the words before the error. `"A=b
// c" D=e x` gives A=b c and D=e.
std::vector<std::string> split_environment(std::string_view value,
                                           const UnitSpecifiers& specifiers) {
    auto words = split_unit_words(trim(value), specifiers);
    std::vector<std::string> out;
    if (!words) return out;
    for (auto& w : *words) {
        const auto eq = w.find('=');
        if (eq != std::string::npos && eq > 0) out.push_back(std::move(w));
    }
    return out;
}

}  // namespace kuv
