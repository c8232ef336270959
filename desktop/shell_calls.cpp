/*
 * Answers the calls a page makes of the shell itself, matching each by name and handing one
 * CommandResult to the caller's reply callback. Login-start calls work on the autostart entry,
 * watch calls go to the running DesktopWatch, and a folder check looks at a typed path. Failures
 * travel back as error results through the same callback. Each branch replies before
 * run_shell_call returns, so a slow step here holds up the calling thread.
 */
#include "desktop/shell_calls.h"

#include <QDir>

#include "core/autostart/login_start.h"
#include "core/support/environment.h"
#include "desktop/folder_check.h"
#include "desktop/sentinel_watch.h"

namespace kuv {
namespace {

const QString kCheckFolder = QStringLiteral("shell_check_folder");
const QString kPickFolder = QStringLiteral("shell_pick_folder");
const QString kLoginStart = QStringLiteral("shell_login_start");
const QString kSetLoginStart = QStringLiteral("shell_set_login_start");
const QString kWatchSettings = QStringLiteral("shell_watch_settings");
const QString kSetWatchSettings = QStringLiteral("shell_set_watch_settings");

// Gives nothing when args is not an object, the key is absent or its value is not a string, so
// callers need one test for all three.
std::optional<std::string> string_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The "Start KUV at login" switch: reads, writes or removes KUV's XDG login entry. The entry
// starts this very binary, so the session starts what the person runs now.
CommandResult login_start_call(const QString& name, const Json& args) {
    const auto folder = login_start_folder(ProcessEnvironment{});
    if (!folder)
        return fail("the autostart folder is unknown: neither HOME nor XDG_CONFIG_HOME is set");
    // Read up front for both calls; a set call replaces this result, so an error here reaches the
    // page only from a plain read.
    Result<LoginStartStatus> status = login_start_status(*folder);
    if (name == kSetLoginStart) {
        const auto enabled = args.is_object() ? args.find("enabled") : args.end();
        if (!args.is_object() || enabled == args.end() || !enabled->is_boolean())
            return fail(
                "invalid arguments for command shell_set_login_start: missing boolean key enabled");
        if (enabled->get<bool>()) {
            const auto program = own_executable();
            if (!program) return fail("this program's own file is unknown");
            status = enable_login_start(*folder, *program);
        } else {
            status = disable_login_start(*folder);
        }
    }
    if (!status) return fail(status.error());
    return login_start_json(*status);
}

// The watch's settings in the Control Deck: read, or changed (only the keys given) and applied
// at once.
CommandResult watch_settings_call(const QString& name, const Json& args) {
    DesktopWatch* watch = DesktopWatch::running();
    if (!watch) return fail("watching is not running in this window's app");
    if (name == kSetWatchSettings) {
        // Merges the given keys into a copy, so a refused value returns before apply and leaves
        // the current settings untouched.
        auto next = watch->settings().with(args);
        if (!next) return fail(next.error());
        watch->apply(*next);
    }
    // Read again after apply, so a change is answered with the full settings now held, not just
    // the keys sent.
    return watch->settings().to_json();
}

}  // namespace

bool is_shell_call(const QString& name) {
    return name == kCheckFolder || name == kPickFolder || name == kLoginStart ||
           name == kSetLoginStart || name == kWatchSettings || name == kSetWatchSettings;
}

void run_shell_call(const QString& name, const Json& args,
                    std::function<void(CommandResult)> reply) {
    if (name == kLoginStart || name == kSetLoginStart) {
        reply(login_start_call(name, args));
        return;
    }
    if (name == kWatchSettings || name == kSetWatchSettings) {
        reply(watch_settings_call(name, args));
        return;
    }
    if (name == kCheckFolder) {
        auto typed = string_arg(args, "path");
        // A missing path fails the call, while a problem with the folder itself is a successful
        // reply whose "error" holds the text.
        if (!typed) {
            reply(
                fail("invalid arguments for command shell_check_folder: missing string key path"));
            return;
        }
        FolderCheck check = check_folder(*typed, QDir::homePath().toStdString());
        Json value = Json::object();
        value["path"] = check.path;
        // Both arms are wrapped in Json because a string and nullptr share no common type; the key
        // is present either way.
        value["error"] = check.error ? Json(*check.error) : Json(nullptr);
        reply(value);
        return;
    }
    // shell_pick_folder is answered by the pages process, whose window the dialog belongs to.
    reply(fail("command " + name.toStdString() + " not found"));
}

}  // namespace kuv
