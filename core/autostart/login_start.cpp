/*
 * Writes, reads and removes the desktop entry that makes a session start the program at login.
 * Enabling builds the whole text first, writes it to a temporary file in the autostart folder and
 * renames that into place. Enabling, disabling and asking for the status all finish by reading the
 * entry file, so a successful result describes what is on disk and not what was meant to be there.
 */
#include "core/autostart/login_start.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "core/security/desktop_entry.h"
#include "core/security/entry_file.h"
#include "core/security/user_autostart.h"
#include "core/support/utf8.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

// One Exec= argument: bare when it has none of the reserved characters, else double-quoted
// with ", `, $ and \ escaped. The value's own escaping (a backslash doubled) comes after.
std::string exec_argument(const std::string& arg) {
    constexpr std::string_view RESERVED = " \t\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (arg.find_first_of(RESERVED) == std::string::npos) {
        quoted = arg;
    } else {
        // Started empty and appended to: GCC 12 at -O3 warns about assigning the literal over
        // a copy of `arg` (-Wrestrict, GCC bug 105651).
        quoted.push_back('"');
        for (char c : arg) {
            // Inside double quotes only these four need a backslash; the quotes alone cover the
            // other reserved characters, such as a space or "&".
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
            quoted.push_back(c);
        }
        quoted.push_back('"');
    }
    // The second layer of escaping, which a reader undoes first. For /opt/a$b the quoting step
    // gives "/opt/a\$b", and this one turns it into "/opt/a\\$b".
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value.push_back('\\');
        value.push_back(c);
    }
    return value;
}

std::unexpected<std::string> failure(const std::string& what, const std::error_code& ec) {
    return fail(what + ": " + ec.message());
}

// A plain string value (TryExec=): backslashes doubled, spaces as \s so none is trimmed away.
std::string string_value(const std::string& text) {
    // Unlike Exec=, this value is one path and not a command line, so it takes no quotes: "/opt/my
    // app/kuv" becomes /opt/my\sapp/kuv.
    std::string value;
    for (char c : text) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == ' ') {
            value += "\\s";
        } else {
            value.push_back(c);
        }
    }
    return value;
}

LoginStartStatus read_status(const fs::path& entry_file) {
    LoginStartStatus status;
    status.entry = entry_file;
    const auto bytes = read_entry_file(entry_file);
    // A missing, unreadable or unparsable file ends the same way: only the entry path is set and
    // each flag keeps its default of false.
    if (!bytes) return status;
    const auto entry = parse_desktop_entry(*bytes);
    if (!entry) return status;
    status.present = true;
    status.enabled = !entry->hidden && !entry->autostart_disabled;
    // An entry without a usable Exec= still counts as present and may be enabled, but its program
    // stays empty, so it does not count as starting at login.
    if (entry->exec) {
        if (auto args = split_desktop_exec(*entry->exec); args && !args->empty()) {
            status.program = fs::path(args->front());
            // A bare name such as "kuv-desktop" is not looked up on PATH; it counts as not
            // existing.
            status.program_exists =
                status.program->is_absolute() && is_executable_file(*status.program);
        }
    }
    return status;
}

}  // namespace

Json login_start_json(const LoginStartStatus& status) {
    Json json = Json::object();
    json["starts_at_login"] = status.starts_at_login();
    json["entry"] = path_text(status.entry);
    json["enabled"] = status.enabled;
    json["program"] = status.program ? Json(path_text(*status.program)) : Json(nullptr);
    return json;
}

std::optional<fs::path> login_start_folder(const Environment& env) {
    auto config = user_config_folder(env);
    if (!config) return std::nullopt;
    return *config / "autostart";
}

Result<std::string> login_start_entry_text(const fs::path& program) {
    const std::string path = program.string();
    if (!program.is_absolute())
        return fail("the program's path is not absolute: " + path_text(program));
    // The cast matters where char is signed: the bytes of a letter such as "é" would be negative
    // there, fall below 0x20 and get a valid path refused.
    const bool control = std::any_of(path.begin(), path.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    // A line break would end the value and start a new key, and "%" begins a field code in Exec=,
    // so neither may reach the entry.
    if (control || !is_valid_utf8(path) || path.find('%') != std::string::npos) {
        return fail(
            "a login entry cannot name this path (a control character, a '%' or bytes "
            "that are not UTF-8): " +
            path_text(program));
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=KUV\n"
           "Comment=Z.I.Z. Desktop Janitor & Sentinel in the system tray\n"
           "Exec=" +
           exec_argument(path) + " " + std::string(LOGIN_START_ARGUMENT) +
           "\n"
           // Without the program (a removed package, a deleted build) the session skips it.
           "TryExec=" +
           string_value(path) +
           "\n"
           "Icon=com.halvard.kuv\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginStartStatus login_start_status(const fs::path& folder) {
    return read_status(folder / LOGIN_START_FILE);
}

Result<LoginStartStatus> enable_login_start(const fs::path& folder, const fs::path& program) {
    auto text = login_start_entry_text(program);
    // Done before the disk is touched, so a refused path leaves the folder and any earlier entry
    // as they were.
    if (!text) return fail(text.error());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failure("cannot create " + path_text(folder), ec);
    const fs::path entry = folder / LOGIN_START_FILE;
    // Placed in the same folder so that the rename stays on one file system, where it replaces the
    // old entry in one step. The name ends in ".new", not ".desktop", so a session does not take
    // it for an entry.
    const fs::path temporary = folder / (std::string(".") + std::string(LOGIN_START_FILE) + ".new");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << *text;
        // Flushed before the check so that a failed write, for example on a full disk, shows in
        // the stream's state. The inner scope then closes the file before the rename.
        out.flush();
        if (!out) {
            fs::remove(temporary, ec);
            return fail("cannot write " + path_text(temporary));
        }
    }
    fs::rename(temporary, entry, ec);
    if (ec) {
        // A separate code, so that cleaning up does not overwrite the rename's error, which the
        // message below needs.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return failure("cannot write " + path_text(entry), ec);
    }
    return read_status(entry);
}

Result<LoginStartStatus> disable_login_start(const fs::path& folder) {
    const fs::path entry = folder / LOGIN_START_FILE;
    std::error_code ec;
    // Removing a file that is not there sets no error, so disabling twice succeeds.
    fs::remove(entry, ec);
    if (ec) return failure("cannot remove " + path_text(entry), ec);
    return read_status(entry);
}

std::optional<fs::path> desktop_program_beside(const fs::path& own) {
    const fs::path candidate = own.parent_path() / DESKTOP_PROGRAM;
    if (!is_executable_file(candidate)) return std::nullopt;
    return candidate;
}

}  // namespace kuv
