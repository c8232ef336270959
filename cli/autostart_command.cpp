/*
 * Registers the autostart subcommand and carries it out: CLI11 fills in the action and the JSON
 * flag while parsing, then run reads the state of the login entry, changes it when asked, and
 * reports the result as JSON or as a sentence. Reading, enabling and disabling yield the same
 * status type, so one error check and one report serve all three actions.
 */
#include "cli/autostart_command.h"

#include <cstdio>

#include "cli/text_format.h"
#include "core/autostart/login_start.h"
#include "core/support/utf8.h"

namespace kuv::cli {

void AutostartCommand::add_to(CLI::App& app) {
    sub_ = app.add_subcommand(
        "autostart", "Start the desktop app at login, or not: on, off, or status (the default)");
    // IsMember turns other words away during parsing, so run can treat whatever is neither on nor
    // off as status.
    sub_->add_option("ACTION", action_, "on: start kuv-desktop at login; off: do not; status")
        ->check(CLI::IsMember({"on", "off", "status"}));
    sub_->add_flag("--json", json_, "Print the state as JSON");
    sub_->footer(
        "The entry is a standard XDG autostart file, com.halvard.kuv.desktop, in\n"
        "$XDG_CONFIG_HOME/autostart (default ~/.config/autostart). It starts the\n"
        "kuv-desktop installed beside this kuv with --hidden: as a tray icon only, no\n"
        "window opens.");
}

int AutostartCommand::run(const Environment& env) const {
    const auto folder = login_start_folder(env);
    if (!folder) {
        std::fputs("kuv autostart: neither HOME nor XDG_CONFIG_HOME is set\n", stderr);
        return 1;
    }
    // Read even for on and off, whose own result then replaces it. The error check comes after the
    // action, so a failed read ends the run only for status.
    Result<LoginStartStatus> outcome = login_start_status(*folder);
    if (action_ == "on") {
        const auto own = own_executable();
        const auto desktop = own ? desktop_program_beside(*own) : std::nullopt;
        if (!desktop) {
            std::fprintf(stderr,
                         "kuv autostart: no kuv-desktop beside %s; build or install the desktop "
                         "app first\n",
                         own ? path_text(*own).c_str() : "this kuv");
            return 1;
        }
        outcome = enable_login_start(*folder, *desktop);
    } else if (action_ == "off") {
        outcome = disable_login_start(*folder);
    }
    if (!outcome) {
        std::fprintf(stderr, "kuv autostart: %s\n", outcome.error().c_str());
        return 1;
    }

    const LoginStartStatus& status = *outcome;
    if (json_) {
        std::puts(dump_compact(login_start_json(status)).c_str());
        return 0;
    }
    const std::string home = env.get("HOME").value_or("");
    const auto shown = [&](const std::filesystem::path& p) {
        return terminal_safe(shorten_home(path_text(p), home));
    };
    // The first branch dereferences program unchecked and so relies on starts_at_login implying
    // one; the second tests it itself.
    if (status.starts_at_login()) {
        std::printf("KUV starts at login: %s starts %s\n", shown(status.entry).c_str(),
                    shown(*status.program).c_str());
    } else if (status.enabled && status.program) {
        std::printf(
            "KUV does not start at login: %s starts %s, which is missing.\n"
            "Run 'kuv autostart on' to point it at this installation.\n",
            shown(status.entry).c_str(), shown(*status.program).c_str());
    } else {
        std::printf("KUV does not start at login. Turn it on with: kuv autostart on\n");
    }
    return 0;
}

}  // namespace kuv::cli
