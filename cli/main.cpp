/*
 * Parses the command line with CLI11 and hands the one chosen subcommand to the code that runs it.
 * Subcommands and their options are registered first, bound to locals in main that parsing then
 * fills, so those locals have to outlive the parse. After parsing, main tests the subcommands in
 * turn. Help and the command list are answered directly, while the rest run after a command router
 * is built, and call, serve and the human commands use it. Usage errors end with code 2, and an
 * exception thrown while a command runs ends with code 1.
 */
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "cli/autostart_command.h"
#include "cli/cli_commands.h"
#include "cli/help_format.h"
#include "cli/human_commands.h"
#include "cli/watch_command.h"
#include "core/commands/command_router.h"
#include "kuv_version.h"

namespace {

// Printed verbatim, so these numbers have to agree with what main returns: 1 from its last catch
// block, 2 from the usage checks.
constexpr const char* EXIT_CODES =
    R"(Every readable subcommand takes --json and then prints exactly what 'kuv call'
prints for the command behind it. Colour only on a terminal; NO_COLOR turns it
off. 'kuv help SUBCOMMAND' or 'kuv SUBCOMMAND --help' describes one subcommand.

Exit codes:
  0  success
  1  the command failed or was declined, or its target does not exist (a folder,
     a process): the error on stderr after 'kuv <subcommand>:'
  2  usage error (also: an empty DIR, or a change that needs confirmation
     without a terminal and no --yes)
130  Ctrl+C cancelled the command: a scan or measurement stops at once, a sweep
     after the item it is moving (what moved stays in the vault); a second
     Ctrl+C ends kuv at once

On a terminal, long commands show on stderr what they are doing and how far
they got.
)";

// Bare `kuv`: what there is to run, without the exit codes.
constexpr const char* SHORT_FOOTER =
    "Run 'kuv help SUBCOMMAND' for one subcommand, 'kuv --help' for exit codes, or\n"
    "'man kuv' for examples and the environment it reads.";

// `kuv help vault purge`: the help of the subcommand the words name, or a usage error naming
// the first word that names none.
int print_help_of(const CLI::App& app, const std::vector<std::string>& words) {
    // With no words the loop is skipped and the help of kuv itself is printed.
    const CLI::App* target = &app;
    std::string path = "kuv";
    for (const auto& word : words) {
        std::vector<std::string> names;
        const CLI::App* next = nullptr;
        // CLI11 returns only the subcommands chosen on this command line when it gets no filter;
        // the filter that accepts everything yields all registered ones.
        for (const auto* sub : target->get_subcommands([](const CLI::App*) { return true; })) {
            names.push_back(sub->get_name());
            if (sub->get_name() == word) next = sub;
        }
        if (next == nullptr) {
            // Two different mistakes: the target has no subcommands at all, or it has some but not
            // this one. For `kuv help call foo`, path is "kuv call", and cutting after the first
            // space gives "'kuv help call' describes it".
            std::string message = names.empty()
                                      ? path + " has no subcommands; 'kuv help " +
                                            path.substr(path.find(' ') + 1) + "' describes it"
                                      : "unknown subcommand '" + word + "'";
            if (!names.empty()) {
                // A suggestion is added only when nearest_word finds one among the names at this
                // level.
                if (const auto near = kuv::cli::nearest_word(word, names))
                    message += "; did you mean '" + *near + "'?";
            }
            std::fprintf(stderr, "kuv help: %s\nRun 'kuv --help' to see every subcommand.\n",
                         message.c_str());
            return 2;
        }
        target = next;
        path += " " + word;
    }
    // The formatter directly: App::help() would describe the subcommand chosen on this command
    // line, which is `help` itself.
    const std::string text =
        target->get_formatter()->make_help(target, path, CLI::AppFormatMode::Normal);
    std::fputs(text.c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
    // A closed stdout must end in a write error we report, never in a silent SIGPIPE death.
    // (Windows has no such signal: a write to a closed pipe simply fails.)
    std::signal(SIGPIPE, SIG_IGN);
#endif

    CLI::App app{"kuv: the Z.I.Z. Desktop Janitor & Sentinel on the command line", "kuv"};
    // Set before any subcommand exists: each one takes its parent's formatter when created.
    app.formatter(kuv::cli::wrapping_formatter());
    app.set_version_flag("-V,--version", std::string("kuv ") + KUV_VERSION,
                         "Print the version and exit");
    // Zero subcommands is accepted here, so a parse can succeed with nothing chosen; the return at
    // the end of main covers that.
    app.require_subcommand(0, 1);

    kuv::cli::HumanCommands human;
    human.add_to(app);

    // CLI11 keeps references to these variables and writes them during parse; until then they are
    // empty.
    std::string command;
    std::string json_text;
    auto* call = app.add_subcommand("call", "Run one command; print its JSON reply");
    call->add_option("command", command, "Command name, e.g. kuv_scan")->required();
    call->add_option("json", json_text, "Arguments as a JSON object (default {})");

    bool stdio = false;
    auto* serve =
        app.add_subcommand("serve", "Answer JSON-line requests on stdin, replies on stdout");
    // Required, so `kuv serve` without the flag is a parse error and exits with 2.
    serve->add_flag("--stdio", stdio, "Use stdin and stdout")->required();

    auto* commands = app.add_subcommand("commands", "List the commands of the surface");
    bool commands_json = false;
    commands->add_flag("--json", commands_json,
                       "Describe each command: arguments with their types, reply type, what it "
                       "changes, whether it waits for a running scan or sweep");

    kuv::cli::WatchCommand watch;
    watch.add_to(app);

#ifndef _WIN32
    kuv::cli::AutostartCommand autostart;
    autostart.add_to(app);
#endif

    std::vector<std::string> help_words;
    auto* help =
        app.add_subcommand("help", "Describe kuv, or one subcommand: kuv help vault purge");
    help->add_option("SUBCOMMAND", help_words, "The subcommand, as typed after 'kuv'");

    // Set after the subcommands, which would each inherit it: the exit codes are told once.
    app.footer(EXIT_CODES);

    // The program name alone: the footer is swapped before the help text is built, and the text
    // goes to stderr because this counts as a usage error.
    if (argc < 2) {
        app.footer(SHORT_FOOTER);
        std::fputs(app.help().c_str(), stderr);
        return 2;
    }

    // Runs before the parse, so a word it rejects is reported in its wording and not in CLI11's.
    if (const auto error = kuv::cli::unknown_subcommand_error(app, argc, argv)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 2;
    }
    try {
        // The help and version exceptions derive from ParseError, so their handlers must stand
        // before it; otherwise `--help` would end as a usage error with 2 instead of 0.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s\n", kuv::cli::parse_error_text(app, e).c_str());
        return 2;
    }
    // A check on the parsed values as a whole, made before any command runs.
    if (const auto error = human.usage_error()) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 2;
    }

    if (*help) return print_help_of(app, help_words);

    try {
        // Needs no router, so the list is printed before one is built.
        if (*commands) {
            if (commands_json) {
                std::puts(kuv::dump_pretty(kuv::command_surface_json()).c_str());
                return 0;
            }
            for (const auto& spec : kuv::command_specs()) {
                std::string line(spec.name);
                for (const auto& arg : spec.args) {
                    line += " ";
                    line += arg.key;
                }
                std::puts(line.c_str());
            }
            return 0;
        }
        // Stays alive until the chosen command returns, since call, serve and the human commands
        // all use it.
        kuv::CommandRouter router(kuv::make_command_table(kuv::Services{}));
        if (*call) return kuv::cli::run_call(router, command, json_text);
        if (*serve) return kuv::cli::run_serve(router);
        if (watch.chosen()) return watch.run(kuv::ProcessEnvironment{});
#ifndef _WIN32
        if (autostart.chosen()) return autostart.run(kuv::ProcessEnvironment{});
#endif
        if (human.chosen()) {
            const kuv::ProcessEnvironment env;
            const auto terminal = kuv::cli::detect_terminal(env);
            const kuv::cli::Style style{terminal.colour, terminal.width,
                                        env.get("HOME").value_or("")};
            return human.run(router, terminal, style);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kuv: %s\n", e.what());
        return 1;
    }
    // Reached when the parse succeeded but no subcommand was chosen.
    return 2;
}
