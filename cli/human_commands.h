#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal.h"
#include "cli/text_format.h"
#include "core/commands/command_router.h"

namespace kuv::cli {

/// The readable subcommands (`scan`, `sweep`, `sludge`, `vault`, `ps`, ...). Each one sends its
/// command through the same router as `kuv call` and renders the reply for people, or prints
/// the reply exactly as `kuv call` does with `--json`.
class HumanCommands {
  public:
    /// Declares the subcommands and their options on `app`.
    void add_to(CLI::App& app);

    /// After parsing: a usage problem CLI11 let through (an unknown flag, a stray argument, a
    /// malformed PID) as its message, or nothing when the chosen subcommand is well formed.
    std::optional<std::string> usage_error() const;

    /// True when one of these subcommands was chosen.
    bool chosen() const;

    /// Runs the chosen subcommand; the process exit code (0 done, 1 rejected or declined,
    /// 2 usage).
    int run(CommandRouter& router, const TerminalInfo& terminal, const Style& style);

  private:
    struct Entry {
        CLI::App* app = nullptr;
        int (HumanCommands::*body)() = nullptr;
        bool takes_pid = false;
        CLI::Option* dir = nullptr;  ///< the DIR argument, for the subcommands that take one
    };

    CLI::App* add(CLI::App& parent, const std::string& name, const std::string& help,
                  int (HumanCommands::*body)());

    int scan();
    int sweep();
    int sludge();
    int vault_list();
    int vault_restore();
    int vault_path();
    int vault_purge();
    int vault_recover();
    int ps();
    int mem();
    int inspect();
    int apps();
    int stop();
    int pause();
    int resume();
    int chill();
    int metrics();

    /// Dispatches one command and waits for its outcome, with a spinner while it runs.
    CommandResult call(const std::string& name, const Json& args, const std::string& label);
    /// `kuv call`'s output for an outcome: compact JSON on stdout, or the error on stderr.
    int print_json(const CommandResult& result);
    /// Human text on stdout; 1 when stdout is gone or failing.
    int print(const std::string& text);
    /// The error on stderr after "kuv <subcommand>: " (alone with --json, as `kuv call` prints
    /// it); returns 1, or 130 once Ctrl+C cancelled the command.
    int reject(const std::string& error);
    /// A process command that reached no process: an error, exit 1.
    int nothing_done(const std::string& what);
    /// A named folder that does not exist, is a file or cannot be read: says so and returns 1;
    /// 0 otherwise.
    int refuse_unusable_folder(const Json& args);
    /// Whether a change may go ahead without asking: with --yes, or with a terminal to ask on.
    /// Prints the refusal when neither holds.
    bool may_ask_or_proceed(const std::string& subcommand);
    /// Asks on the terminal unless --yes; prints the outcome of a "no".
    bool confirmed(const std::string& question);
    /// The folder argument as the commands receive it.
    Json target_args() const;
    /// A batch's arguments, asking for the items that stayed and why unless --json wants the
    /// command's own reply.
    Json with_outcomes(Json args) const;
    /// A measurement's or scan's arguments, asking for the kept folders too unless --json wants
    /// the command's own reply.
    Json with_kept(Json args) const;
    /// After a batch's report: 0 when every item moved, else an error line and 1.
    int report_not_moved(std::size_t count);
    std::optional<std::uint32_t> pid() const;

    std::vector<Entry> entries_;

    // Parsed options, shared by the subcommands that take them.
    bool json_ = false;
    bool yes_ = false;
    bool sweep_ = false;
    std::string dir_;
    std::string id_;
    std::vector<std::string> ids_;
    std::string to_dir_;
    CLI::Option* to_option_ = nullptr;  ///< `--to`, to tell "--to ''" from no --to
    std::string older_than_;
    std::string pid_text_;
    bool all_ = false;         ///< `kuv ps --all`
    std::string sort_;         ///< `kuv ps --sort`: cpu, mem, pid or name
    std::string name_filter_;  ///< `kuv ps NAME`
    std::string textfile_dir_;
    std::string textfile_name_ = "kuv.prom";

    // Set for the duration of run().
    CommandRouter* router_ = nullptr;
    std::string command_ = "kuv";  ///< "kuv vault restore": the prefix of error lines
    TerminalInfo terminal_;
    Style style_;
};

/// The text for a usage error CLI11 found ("PID is required"), after "kuv <subcommand>: ".
std::string parse_error_text(const CLI::App& app, const CLI::ParseError& error);

/// The usage error for `kuv <word>` when <word> names no subcommand, with the nearest one.
std::optional<std::string> unknown_subcommand_error(const CLI::App& app, int argc, char** argv);

}  // namespace kuv::cli
