/*
 * Turns the text of a desktop entry into its few relevant keys, and an Exec value into an argument
 * list. Escapes are undone in two layers: parse_desktop_entry resolves those of the file format
 * while reading a value, and split_desktop_exec then handles quotes, backslashes and field codes
 * in the result. The splitter therefore expects a value that has already been through the parser.
 */
#include "core/security/desktop_entry.h"

#include "core/support/utf8.h"

namespace kuv {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // The carriage return goes too, so a file with CRLF line ends gives the same keys and headers.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string unescape_value(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out.push_back(v[i]);
            continue;
        }
        switch (v[++i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            // An unknown escape keeps its backslash, so that a \" in an Exec value is still there
            // for split_desktop_exec to read as a quoted character.
            default:
                out.push_back('\\');
                out.push_back(v[i]);
        }
    }
    return out;
}

bool is_true(const std::string& v) {
    return v == "true" || v == "1";
}
bool is_false(const std::string& v) {
    return v == "false" || v == "0";
}

bool is_field_code(char c) {
    switch (c) {
        case 'f':
        case 'F':
        case 'u':
        case 'U':
        case 'i':
        case 'c':
        case 'k':
        case 'd':
        case 'D':
        case 'n':
        case 'N':
        case 'v':
        case 'm':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string_view group) {
    DesktopEntry entry;
    bool found_group = false;
    bool in_group = false;
    bool any_group = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const auto end = text.find('\n', pos);
        const std::string_view raw =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // Without a further newline, pos goes past the size and ends the loop; this way a last
        // line without a newline is still read.
        pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // One broken header rejects the whole text, even after the wanted group has been read.
            // A lone "[" fails here as well, which keeps the substr below from getting a negative
            // length.
            if (line.back() != ']') return std::nullopt;
            any_group = true;
            in_group = line.substr(1, line.size() - 2) == group;
            found_group = found_group || in_group;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0 || !any_group || !in_group) continue;
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view raw_value = trim(line.substr(eq + 1));
        std::optional<std::string> value;
        // A value that is not UTF-8 stays empty and is still assigned below, so it also clears
        // what an earlier line with the same key had set.
        if (is_valid_utf8(raw_value)) value = unescape_value(raw_value);
        if (key == "Name") {
            entry.name = value;
        } else if (key == "Exec") {
            entry.exec = value;
        } else if (key == "TryExec") {
            entry.try_exec = value;
        } else if (key == "Hidden") {
            entry.hidden = value && is_true(*value);
        } else if (key == "X-GNOME-Autostart-enabled") {
            entry.autostart_disabled = value && is_false(*value);
        }
    }
    if (!found_group) return std::nullopt;
    return entry;
}

Result<std::vector<std::string>> split_desktop_exec(std::string_view exec,
                                                    const ExecFields* fields) {
    std::vector<std::string> args;
    std::string current;
    bool in_word = false;
    bool only_codes = true;  // an argument that was nothing but field codes disappears
    const auto finish = [&] {
        // Drops a word made only of removed codes but keeps an explicitly quoted empty one: `app
        // %f ""` gives "app" and an empty argument.
        if (in_word && !(only_codes && current.empty())) args.push_back(current);
        current.clear();
        in_word = false;
        only_codes = true;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
            continue;
        }
        in_word = true;
        if (c == '"') {
            only_codes = false;
            // Inside double quotes blanks do not split and % is an ordinary character; a backslash
            // takes the next character literally, so \" does not close the quote.
            for (++i;; ++i) {
                if (i >= exec.size()) return fail("unterminated quote in Exec");
                if (exec[i] == '"') break;
                if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
                current.push_back(exec[i]);
            }
        } else if (c == '\'') {
            only_codes = false;
            // Single quotes have no escapes: all up to the next one is taken as written.
            const auto close = exec.find('\'', i + 1);
            if (close == std::string_view::npos) return fail("unterminated quote in Exec");
            current.append(exec.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '\\' && i + 1 < exec.size()) {
            only_codes = false;
            current.push_back(exec[++i]);
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            only_codes = false;
            current.push_back('%');
            ++i;
        } else if (c == '%' && i + 1 < exec.size() && fields &&
                   (exec[i + 1] == 'k' || exec[i + 1] == 'c')) {
            // The text joins the current word whole, so a file path with spaces remains one
            // argument. Without `fields` these two codes fall to the removal below.
            only_codes = false;
            current += exec[++i] == 'k' ? fields->file : fields->name;
        } else if (c == '%' && i + 1 < exec.size() && is_field_code(exec[i + 1])) {
            ++i;
        } else {
            // A % before an unknown letter, or at the very end, lands here and stays in the
            // argument.
            only_codes = false;
            current.push_back(c);
        }
    }
    finish();
    return args;
}

}  // namespace kuv
