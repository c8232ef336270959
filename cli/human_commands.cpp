/*
 * Implements the subcommands meant for people: add_to registers them with CLI11, usage_error
 * checks what parsing let through, and run calls the body of the deepest parsed one. A body builds
 * JSON arguments, sends them through the router with call, which blocks until the reply is there,
 * and prints the raw reply for --json or a rendered report otherwise. Option values sit in members
 * that the subcommands share, such as dir_, yes_ and json_. Commands that ask first show what they
 * found and then send back that selection. Registration must precede parsing, and usage_error must
 * pass before run.
 */
#include "cli/human_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cli/renderers.h"
#include "core/support/utf8.h"
#include "core/telemetry/sludge/artifact_walk.h"

namespace kuv::cli {
namespace {

constexpr const char* JSON_HELP = "Print the command's JSON reply exactly as 'kuv call' does";
constexpr const char* YES_HELP = "Go ahead without asking (required when stdin is no terminal)";
constexpr const char* DIR_HELP =
    "Folder to look for build artefacts in (default: the project folders under HOME)";

// An empty string counts as blank too, since all_of holds for no characters. The unsigned char
// parameter keeps bytes above 127 valid input for isspace.
bool is_blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

// "kuv vault restore" for the restore subcommand: how the user typed the command so far.
std::string command_path(const CLI::App* app) {
    std::string path;
    // Climbs from the subcommand to the root and puts each name in front. The root has no parent,
    // so the loop stops before it and the fixed "kuv" stands in, whatever name the root app
    // carries.
    for (; app != nullptr && app->get_parent() != nullptr; app = app->get_parent()) {
        path = path.empty() ? app->get_name() : app->get_name() + " " + path;
    }
    return path.empty() ? "kuv" : "kuv " + path;
}

std::string with_suggestion(std::string message, const std::optional<std::string>& suggestion) {
    if (suggestion) message += fmt::format("; did you mean '{}'?", *suggestion);
    return message;
}

}  // namespace

std::string parse_error_text(const CLI::App& app, const CLI::ParseError& error) {
    // The deepest subcommand the words reached names the error, as every other error line does.
    const CLI::App* deepest = &app;
    // Each pass goes down one level into the first parsed child, and the loop ends at a level
    // where no child was parsed.
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const auto* sub : deepest->get_subcommands([](const CLI::App*) { return true; })) {
            if (sub->parsed()) {
                deepest = sub;
                deeper = true;
                break;
            }
        }
    }
    const std::string path = command_path(deepest);
    return fmt::format("{}: {}\nRun '{} --help' for usage.", path, error.what(), path);
}

// Works on the raw words and the registered names, so it needs no parse to have happened. An empty
// result means there is nothing to report here, not that the whole command line is valid.
std::optional<std::string> unknown_subcommand_error(const CLI::App& app, int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string word = argv[1];
    std::vector<std::string> names;
    // The filter that accepts everything asks CLI11 for all registered subcommands;
    // get_subcommands without a filter would give just the parsed ones.
    for (const auto* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
    }
    if (word.starts_with("-")) {
        // kuv's own flags come first; a subcommand's flag before its subcommand is the
        // subcommand's, and the error says where it goes instead of blaming the subcommand.
        const std::string flag = word.substr(0, word.find('='));
        for (const auto* option : app.get_options()) {
            // CLI11 stores names without their dashes, so they are put back for the comparison. A
            // match is one of the app's own flags and is left to the parser.
            for (const auto& name : option->get_lnames())
                if (flag == "--" + name) return std::nullopt;
            for (const auto& name : option->get_snames())
                if (flag == "-" + name) return std::nullopt;
        }
        // With "--yes sweep", and no --yes on the app itself, the search meets "sweep" and the
        // message suggests "kuv sweep --yes". The word is repeated whole there, with its value if
        // it has one.
        for (int i = 2; i < argc; ++i) {
            const std::string later = argv[i];
            if (std::find(names.begin(), names.end(), later) == names.end()) continue;
            return fmt::format("kuv: '{}' goes after the subcommand: kuv {} {}", word, later,
                               word) +
                   "\nRun 'kuv --help' for usage.";
        }
        return fmt::format("kuv: unknown flag '{}'", flag) + "\nRun 'kuv --help' for usage.";
    }
    if (word.empty()) return std::nullopt;
    if (std::find(names.begin(), names.end(), word) != names.end()) return std::nullopt;
    return with_suggestion(fmt::format("kuv: unknown subcommand '{}'", word),
                           nearest_word(word, names)) +
           "\nRun 'kuv --help' to see every subcommand.";
}

// Creates a subcommand and records it with its body in entries_. The new entry is the last one
// until the next call, so callers set its dir or takes_pid through entries_.back() before adding
// another. A parent has to be added before its children, because later searches run from the end
// to find the deepest parsed entry.
CLI::App* HumanCommands::add(CLI::App& parent, const std::string& name, const std::string& help,
                             int (HumanCommands::*body)()) {
    CLI::App* sub = parent.add_subcommand(name, help);
    sub->add_flag("--json", json_, JSON_HELP);
    // Unknown flags are collected instead of rejected, so they can be answered with the
    // nearest real one.
    sub->allow_extras();
    entries_.push_back({sub, body, false});
    return sub;
}

void HumanCommands::add_to(CLI::App& app) {
    add(app, "scan",
        "Show what could be cleaned up: build artefacts, runaway processes, flagged "
        "login entries (autostart entries, user units, launch agents)",
        &HumanCommands::scan);
    entries_.back().dir = entries_.back().app->add_option("DIR", dir_, DIR_HELP);

    auto* sweep = add(app, "sweep",
                      "Show what a sweep would act on and why, ask, then move artefacts and "
                      "flagged login entries into the vault and ask runaway processes to close",
                      &HumanCommands::sweep);
    // Adding options creates no entry, so back() still means sweep here, as it does for the other
    // commands with a DIR.
    entries_.back().dir = sweep->add_option("DIR", dir_, DIR_HELP);
    sweep->add_flag("-y,--yes", yes_, YES_HELP);

    auto* sludge =
        add(app, "sludge", "Measure build artefacts under DIR; with --sweep move them to the vault",
            &HumanCommands::sludge);
    entries_.back().dir = sludge->add_option("DIR", dir_, DIR_HELP);
    sludge->add_flag("--sweep", sweep_, "Move the reclaimable folders into the vault (asks first)");
    sludge->add_flag("-y,--yes", yes_, YES_HELP);

    auto* vault = add(app, "vault", "List the quarantine vault, newest first (subcommands below)",
                      &HumanCommands::vault_list);
    // Added to vault instead of the app, and after vault's own entry. Parsing "vault restore"
    // marks both as parsed, and the search from the end then meets restore first.
    auto* restore = add(*vault, "restore", "Move a vault item back to where it came from",
                        &HumanCommands::vault_restore);
    restore->add_option("ID", id_, "The item's id as 'kuv vault' lists it, or its beginning")
        ->required();
    to_option_ =
        restore->add_option("--to", to_dir_, "Put it into this folder instead, under its own name");
    add(*vault, "path", "Print the vault folder", &HumanCommands::vault_path);
    auto* purge =
        add(*vault, "purge", "Delete vault items for good, freeing their space (asks first)",
            &HumanCommands::vault_purge);
    purge->add_option("ID", ids_, "Ids as 'kuv vault' lists them, or their beginnings");
    purge->add_option("--older-than", older_than_,
                      "Every item moved in longer ago than this: 30d, 12h or 2w");
    purge->add_flag("-y,--yes", yes_, YES_HELP);
    add(*vault, "recover",
        "List again the vault items that a lost or unreadable manifest no longer lists",
        &HumanCommands::vault_recover);

    auto* ps = add(app, "ps",
                   "List active processes worth a look, CPU% over half a second (--json: one "
                   "read, whose CPU% is each process's lifetime average)",
                   &HumanCommands::ps);
    ps->add_flag("-a,--all", all_, "Every process, not only those worth a look");
    ps->add_option("--sort", sort_,
                   "Order by cpu or mem (largest first), pid or name (default: runaway "
                   "processes first, then by memory)")
        ->check(CLI::IsMember({"cpu", "mem", "pid", "name"}));
    ps->add_option("NAME", name_filter_,
                   "Only processes whose name holds this, in any case (--json: the reply "
                   "unfiltered and unsorted, as 'kuv call' prints it)");
    add(app, "mem", "Show memory statistics and the top consumers", &HumanCommands::mem);

    // Registers a command that takes a PID. The value is stored as text so that usage_error can
    // check it and word the refusal; takes_pid switches that check on, and the bodies depend on it
    // when they dereference pid().
    const auto pid_command = [&](const std::string& name, const std::string& help,
                                 int (HumanCommands::*body)()) {
        CLI::App* sub = add(app, name, help, body);
        sub->add_option("PID", pid_text_, "Process id")->required();
        entries_.back().takes_pid = true;
    };
    pid_command("inspect", "Show one process: details, tree, caches, recommendations",
                &HumanCommands::inspect);
    add(app, "apps", "List desktop applications", &HumanCommands::apps);
    pid_command("stop", "Ask a process and all its descendants to close (SIGTERM; asks first)",
                &HumanCommands::stop);
    // The helper above returns nothing, so stop is fetched again by name to receive its extra
    // flag.
    app.get_subcommand("stop")->add_flag("-y,--yes", yes_, YES_HELP);
    pid_command("pause", "Pause a process and all its descendants (SIGSTOP)",
                &HumanCommands::pause);
    pid_command("resume", "Resume a paused process tree (SIGCONT)", &HumanCommands::resume);

    add(app, "chill", "Ask every runaway process to close (asks first)", &HumanCommands::chill)
        ->add_flag("-y,--yes", yes_, YES_HELP);

    auto* metrics = add(app, "metrics",
                        "Scan and print the findings as Prometheus metrics (for node_exporter's "
                        "textfile collector)",
                        &HumanCommands::metrics);
    entries_.back().dir = metrics->add_option("DIR", dir_, DIR_HELP);
    metrics->add_option("--textfile", textfile_dir_,
                        "Write them into this folder instead, atomically (the collector's "
                        "--collector.textfile.directory)");
    metrics->add_option("--name", textfile_name_, "The file's name there (default kuv.prom)");
    metrics->footer(
        "The figures of one scan, as gauges: sludge by kind (reclaimable and kept),\n"
        "runaway processes and their CPU, flagged login entries by rating, the vault,\n"
        "and when and how long the scan ran. With --json, the scan's own reply behind\n"
        "them (the file is still written with --textfile). Paths, pids and names never\n"
        "become labels.");
}

// Meaningful after parsing only, since it reads the parsed state of the registered subcommands.
bool HumanCommands::chosen() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const Entry& e) { return e.app->parsed(); });
}

// Checks after parsing what CLI11 was told to let through: leftover words, an empty DIR and a bad
// PID. An empty result clears the way for run; otherwise the text is the complete message with a
// usage hint.
std::optional<std::string> HumanCommands::usage_error() const {
    // Nested subcommands come after their parent, so the last parsed entry is the deepest.
    const auto it = std::find_if(entries_.rbegin(), entries_.rend(),
                                 [](const Entry& e) { return e.app->parsed(); });
    if (it == entries_.rend()) return std::nullopt;
    const CLI::App* app = it->app;
    const std::string path = command_path(app);
    const std::string hint = fmt::format("\nRun '{} --help' for usage.", path);

    // Every path through the body returns, so the first leftover word is the one reported.
    for (const auto& extra : app->remaining()) {
        if (extra.starts_with("-")) {
            std::vector<std::string> flags{"--help"};
            for (const auto* option : app->get_options()) {
                for (const auto& name : option->get_lnames())
                    flags.push_back("--" + name);
            }
            // The value is dropped before the comparison: "--jsn=1" is compared as "--jsn" with
            // the long names gathered above.
            const std::string flag = extra.substr(0, extra.find('='));
            return with_suggestion(fmt::format("{}: unknown flag '{}'", path, flag),
                                   nearest_word(flag, flags)) +
                   hint;
        }
        std::vector<std::string> subcommands;
        for (const auto* sub : app->get_subcommands([](const CLI::App*) { return true; })) {
            subcommands.push_back(sub->get_name());
        }
        // On a command that has subcommands, such as vault, a stray word is taken for a misspelt
        // one. Elsewhere it is simply one argument too many.
        if (!subcommands.empty()) {
            return with_suggestion(fmt::format("{}: unknown subcommand '{}'", path, extra),
                                   nearest_word(extra, subcommands)) +
                   hint;
        }
        return fmt::format("{}: unexpected argument '{}'", path, extra) + hint;
    }
    // dir_ is empty both when DIR was left out and when it was given as an empty string; the
    // option's count tells the two apart.
    if (it->dir != nullptr && it->dir->count() > 0 && is_blank(dir_)) {
        // Most often an unset variable in a script: taking it as "every project folder" would
        // act far beyond what was meant.
        return fmt::format("{}: DIR is empty; leave it out to use the project folders under HOME",
                           path) +
               hint;
    }
    // inspect, stop, pause and resume dereference pid() without a test of their own, so a text
    // that parse_pid refuses has to be stopped here.
    if (it->takes_pid && !parse_pid(pid_text_)) {
        return fmt::format("{}: PID must be a whole number from 1 to 4294967295, not '{}'", path,
                           pid_text_) +
               hint;
    }
    return std::nullopt;
}

// Stores the router, terminal and style for the bodies, finds the deepest parsed entry and returns
// its exit code. The router is kept as a pointer and must stay alive until the body is done.
int HumanCommands::run(CommandRouter& router, const TerminalInfo& terminal, const Style& style) {
    router_ = &router;
    terminal_ = terminal;
    style_ = style;
    const auto it = std::find_if(entries_.rbegin(), entries_.rend(),
                                 [](const Entry& e) { return e.app->parsed(); });
    // With no parsed entry there is no body to call. The code 2 is also what bodies return when
    // they may not ask for confirmation.
    if (it == entries_.rend()) return 2;
    // Set before the body runs, because reject, print and refuse_unusable_folder start their error
    // lines with it.
    command_ = command_path(it->app);
    return (this->*(it->body))();
}

// ---- plumbing --------------------------------------------------------------------------------

CommandResult HumanCommands::call(const std::string& name, const Json& args,
                                  const std::string& label) {
    // One activity is shared by the interrupt guard, the spinner and the dispatched command, hence
    // the shared pointer: none of them has to outlive the others for it to stay valid.
    auto activity = std::make_shared<Activity>();
    CancelOnInterrupt interrupt(activity);
    Spinner spinner(terminal_.progress, label, activity, style_.home);
    std::mutex mutex;
    std::condition_variable done;
    std::optional<CommandResult> outcome;
    // The callback writes to locals of this call by reference, so the method must not return
    // before the outcome is stored. No lock is held during dispatch, so a callback run at once on
    // this thread can take the mutex.
    router_->dispatch(
        name, args,
        [&](CommandResult result) {
            std::lock_guard lock(mutex);
            outcome = std::move(result);
            done.notify_all();
        },
        activity);
    {
        std::unique_lock lock(mutex);
        // The predicate covers a reply that came before the wait began, and wakeups that bring no
        // reply.
        done.wait(lock, [&] { return outcome.has_value(); });
    }
    // Stopped before returning, so that the spinner is done by the time the caller prints.
    spinner.stop();
    return std::move(*outcome);
}

// Callers hand over the result unchecked: a failure goes to reject, which leaves out the command
// prefix under --json.
int HumanCommands::print_json(const CommandResult& result) {
    if (!result) return reject(result.error());
    return print(result->text() + "\n");
}

// Returns 0 when everything was written, else 1, so callers can use the value both as a test and
// as their exit code.
int HumanCommands::print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // The count from fwrite is not looked at: the flush brings out errors of buffered bytes, and
    // ferror remembers one that happened earlier during the write.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    // A reader that went away (`kuv ps | head -1`) is no news; any other failure is.
    if (errno != EPIPE)
        std::fprintf(stderr, "%s: cannot write output: %s\n", command_.c_str(),
                     std::strerror(errno));
    return 1;
}

// Writes the error and returns a code that is never 0, so a body can end with "return
// reject(...)".
int HumanCommands::reject(const std::string& error) {
    // With --json the streams are exactly those of `kuv call`, for scripts; for people every
    // error line says which subcommand it comes from.
    const std::string line = (json_ ? error : command_ + ": " + error) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    // 128 + SIGINT, as shells report a command stopped with Ctrl+C.
    return CancelOnInterrupt::interrupted() ? 130 : 1;
}

// Called before anything is read or scanned, so a script without --yes fails at once and not after
// a long search. Callers turn false into exit code 2.
bool HumanCommands::may_ask_or_proceed(const std::string& subcommand) {
    if (yes_ || terminal_.stdin_tty) return true;
    std::fprintf(stderr,
                 "kuv %s: refusing to act without confirmation: stdin is not a terminal.\n"
                 "Pass --yes to go ahead without asking.\n",
                 subcommand.c_str());
    return false;
}

// Under --yes no question is put. A refusal is noted on stderr, which keeps stdout free for the
// reply under --json; callers then return 1.
bool HumanCommands::confirmed(const std::string& question) {
    if (yes_) return true;
    if (ask_yes_no(question)) return true;
    std::fputs("Nothing was changed.\n", stderr);
    return false;
}

// Builds the arguments for the commands that take a DIR. Without one the object stays empty, which
// leaves the choice of folders to the command.
Json HumanCommands::target_args() const {
    Json args = Json::object();
    if (dir_.empty()) return args;
    if (is_blank(dir_)) {
        // A blank folder means "the project roots" to the commands; pass it on untouched.
        args["targetDir"] = dir_;
        return args;
    }
    // Items moved by a sweep remember the path they came from; an absolute one restores to the
    // right place whatever folder `kuv vault restore` is later run from.
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(dir_, ec);
    if (ec) path = dir_;
    // Run from /home/u, "proj/../app/" becomes "/home/u/proj/../app/", is normalised to
    // "/home/u/app/" and loses its last slash. The normalising works on the text alone and follows
    // no symbolic links. The size test in the loop below keeps "/" from becoming empty.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    args["targetDir"] = text;
    return args;
}

// Takes its argument by value and returns the extended copy, so the caller's args stay as they
// were for other calls. Under --json nothing is added, which keeps the reply the same as that of
// 'kuv call'.
Json HumanCommands::with_outcomes(Json args) const {
    if (!json_) args["outcomes"] = true;
    return args;
}

Json HumanCommands::with_kept(Json args) const {
    // Shown to a person: the folders kept, and which lie outside any repository, are worded too.
    if (!json_) args["includeKept"] = true;
    return args;
}

// Returns 0 for no leftovers and an error code otherwise, so a sweep that moved some items but not
// all still ends with a failure a script can notice.
int HumanCommands::report_not_moved(std::size_t count) {
    if (count == 0) return 0;
    return reject(count == 1 ? "1 item was not moved"
                             : fmt::format("{} items were not moved", count));
}

// Parses the text again on every call. The result is empty for a text that usage_error would have
// refused.
std::optional<std::uint32_t> HumanCommands::pid() const {
    return parse_pid(pid_text_);
}

// ---- subcommands -----------------------------------------------------------------------------

namespace {

// The folder the user named and why nothing could be looked for there: missing (almost always a
// typo), a file, or unreadable. A walk of any of them would report "0 folders" as if it had
// looked.
std::optional<std::pair<std::string, std::string>> unusable_folder(const Json& args) {
    // No named folder means the default ones, which are not checked here. An empty result from
    // this function means there is no objection.
    if (!args.contains("targetDir")) return std::nullopt;
    const std::string dir = args["targetDir"].get<std::string>();
    if (is_blank(dir)) return std::nullopt;
    std::error_code ec;
    // The overload with an error code reports trouble through its result instead of throwing.
    const auto status = std::filesystem::status(dir, ec);
    if (!std::filesystem::exists(status)) return std::pair{dir, std::string("does not exist")};
    if (!std::filesystem::is_directory(status))
        return std::pair{dir, std::string("is not a folder")};
    // Opening the folder is the real test of whether it can be listed: one without read permission
    // still passes the two checks above.
    std::filesystem::directory_iterator listing(dir, ec);
    if (ec) return std::pair{dir, "cannot be read: " + ec.message()};
    return std::nullopt;
}

// The folders a measurement walks: the one named, else the standard project folders, else the
// working folder, said as such.
std::vector<std::string> walked_folders(const Json& args) {
    // The result is wording for the measurement report and is not sent to a command, so it may
    // carry the remark added below.
    if (args.contains("targetDir")) return {args["targetDir"].get<std::string>()};
    const auto roots = discovery_roots(ProcessEnvironment{});
    // A lone "." stands for the fallback to the working folder. Its full path is shown instead, or
    // "." itself when the path cannot be determined.
    if (roots.size() == 1 && roots.front() == ".") {
        std::error_code ec;
        const auto here = std::filesystem::current_path(ec);
        return {(ec ? std::string(".") : path_text(here)) +
                " (the working folder: no project folder exists under HOME)"};
    }
    std::vector<std::string> walked;
    for (const auto& root : roots)
        walked.push_back(path_text(root));
    return walked;
}

}  // namespace

// Returns 0 when the folder can be used, so callers go on unless they get a code to return. It
// writes the line itself instead of using reject, so the command name is there under --json as
// well. The folder name comes from the user and goes through terminal_safe first.
int HumanCommands::refuse_unusable_folder(const Json& args) {
    const auto unusable = unusable_folder(args);
    if (!unusable) return 0;
    std::fprintf(stderr, "%s: %s %s\n", command_.c_str(), terminal_safe(unusable->first).c_str(),
                 unusable->second.c_str());
    return 1;
}

// Follows the pattern of the commands that only read: refuse a bad folder, call, hand the result
// over as JSON, report an error, or render. The JSON branch comes before the error check because
// print_json deals with failures itself.
int HumanCommands::scan() {
    const Json args = target_args();
    if (const int refused = refuse_unusable_folder(args)) return refused;
    const auto result = call("kuv_scan", with_kept(args), "Scanning");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    return print(render_scan_report(result->json(), style_));
}

// Works in three steps: a scan shows the plan, the user confirms, and the sweep receives the
// selection taken from that scan. The plan is skipped just when --json and --yes come together;
// then no selection is sent.
int HumanCommands::sweep() {
    const Json args = target_args();
    if (const int refused = refuse_unusable_folder(args)) return refused;
    if (!may_ask_or_proceed("sweep")) return 2;
    const bool asking = !yes_;
    Json sweep_args = with_outcomes(args);
    // Stays empty without a plan. Otherwise it keeps the processes as they were shown, for the
    // part of the final report about those not asked.
    Json shown_zombies = Json::array();
    if (!json_ || asking) {
        // A copy of the plain arguments, so that includeTargets goes to the scan and does not end
        // up in the arguments of the sweep.
        Json plan_args = args;
        plan_args["includeTargets"] = true;
        const auto plan = call("kuv_scan", plan_args, "Looking for what to sweep");
        if (!plan) return reject(plan.error());
        // For a person an empty scan ends the command here. Under --json it goes on, so that
        // stdout still gets the sweep's own reply.
        if (!json_ && scan_is_empty(plan->json())) return print("Nothing to sweep.\n");
        std::string text = render_sweep_plan(plan->json(), style_);
        // Reached with an empty text when --json skipped the early return above; the line gives
        // the coming question something to refer to.
        if (text.empty()) text = "Nothing was found to sweep right now.\n";
        // What moving each flagged unit does beyond its file, said before asking.
        if (const auto it = plan->json().find("security_items");
            it != plan->json().end() && it->is_array() && !it->empty()) {
            Json paths = Json::array();
            for (const auto& item : *it)
                paths.push_back(item.value("plist_path", std::string()));
            // This part is an extra: if the call fails, its text is left out and the sweep goes
            // on.
            if (const auto units = call("kuv_security_plan", Json{{"paths", paths}}, ""))
                text += render_unit_plan(units->json(), style_);
        }
        if (json_) {
            // stdout carries only the sweep's reply; the plan is for the person answering.
            std::fputs(text.c_str(), stderr);
        } else if (print(text) != 0) {
            return 1;
        }
        // With --yes this is true at once, but the plan made for a person still limits what is
        // swept.
        if (!confirmed("Sweep now?")) return 1;
        // Only what was shown is acted on: whatever turned up while the prompt waited is left
        // for the next sweep, and whatever changed since is left alone and reported.
        sweep_args.update(sweep_choice(plan->json()));
        if (const auto it = plan->json().find("zombie_items"); it != plan->json().end())
            shown_zombies = *it;
    }
    const auto result = call("kuv_sweep", sweep_args, "Sweeping");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    // Here json_ is false, so outcomes were requested. not_moved is expected in the reply, while a
    // missing not_asked counts as an empty list.
    const Json& not_moved = result->json()["not_moved"];
    const Json not_asked = result->json().value("not_asked", Json::array());
    // The report is printed before the failures are counted, so what did succeed is shown even
    // when the exit code is not 0.
    if (const int failed = print("\n" + render_sweep_report(result->json()["reply"], style_) +
                                 render_not_moved(not_moved, style_) +
                                 render_not_asked(not_asked, shown_zombies, style_)))
        return failed;
    // Items that were not moved take precedence: their error ends the command, and the count of
    // processes not asked is then given by the report alone.
    if (const int failed = report_not_moved(not_moved.size())) return failed;
    if (not_asked.empty()) return 0;
    return reject(not_asked.size() == 1
                      ? "1 process was not asked to close"
                      : fmt::format("{} processes were not asked to close", not_asked.size()));
}

int HumanCommands::sludge() {
    const Json args = target_args();
    if (const int refused = refuse_unusable_folder(args)) return refused;
    // Without --sweep this only measures, needs no confirmation and ends inside this block.
    if (!sweep_) {
        const auto result =
            call("kuv_measure_sludge", with_kept(args), "Measuring build artefacts");
        if (json_) return print_json(result);
        if (!result) return reject(result.error());
        return print(render_measure_report(result->json(), walked_folders(args), style_));
    }

    if (!may_ask_or_proceed("sludge --sweep")) return 2;
    const bool asking = !yes_;
    Json sweep_args = with_outcomes(args);
    // As in sweep, --json together with --yes skips the measurement; the sweep then gets no list
    // of paths.
    if (!json_ || asking) {
        const auto measured =
            call("kuv_measure_sludge", with_kept(args), "Measuring build artefacts");
        if (!measured) return reject(measured.error());
        const std::string text =
            render_measure_report(measured->json(), walked_folders(args), style_);
        // A missing list and an empty one both mean that nothing was found.
        const bool nothing =
            !measured->json().contains("items") || measured->json()["items"].empty();
        // Under --json the list goes to stderr and an empty one does not end the command, so the
        // question is still asked and the reply still reaches stdout.
        if (json_) {
            std::fputs(text.c_str(), stderr);
        } else {
            if (print(text) != 0) return 1;
            if (nothing) return 0;
        }
        const bool one =
            measured->json().contains("items") && measured->json()["items"].size() == 1;
        if (!confirmed(one ? "Move this folder into the vault?"
                           : "Move these folders into the vault?"))
            return 1;
        // Exactly the folders shown: one that turned up while the prompt waited is not moved,
        // one no longer judged reclaimable is left alone and reported.
        Json shown = Json::array();
        // Paths are copied as the measurement gave them, and the key is set even when the list is
        // empty, so a sweep after a measurement always carries its selection.
        for (const auto& item : measured->json().value("items", Json::array()))
            shown.push_back(item.value("path", std::string()));
        sweep_args["paths"] = std::move(shown);
    }
    const auto result = call("kuv_sweep_sludge", sweep_args, "Moving folders into the vault");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    const Json& not_moved = result->json()["not_moved"];
    if (const int failed =
            print("\n" + render_sludge_sweep(result->json()["reply"], style_, not_moved.size()) +
                  render_not_moved(not_moved, style_)))
        return failed;
    return report_not_moved(not_moved.size());
}

int HumanCommands::vault_path() {
    const auto result = call("kuv_get_quarantine_path", Json::object(), "");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    // Printed whole and unshortened: this is for `cd "$(kuv vault path)"`.
    return print((result->json().is_string() ? result->json().get<std::string>() : result->text()) +
                 "\n");
}

namespace {

// The cast keeps tolower defined for bytes above 127, which a plain char may hold as negative
// numbers.
std::string lower(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Placeholder
    return text;
}

// The listed processes whose name holds `filter` (any case), in the order `sort` names.
Json sorted_and_filtered(const Json& processes, const std::string& filter,
                         const std::string& sort) {
    std::vector<Json> rows;
    const std::string wanted = lower(filter);
    // A reply that is no array is replaced by an empty one and gives no rows.
    for (const auto& row : processes.is_array() ? processes : Json::array()) {
        // An empty filter keeps every row. A row without a name is treated as having an empty one,
        // so it drops out as soon as a filter is set.
        if (!wanted.empty() &&
            lower(row.value("name", std::string())).find(wanted) == std::string::npos)
            continue;
        rows.push_back(row);
    }
    // A value that is missing or no number counts as 0 and does not throw, which puts such rows
    // behind those with a positive figure when sorting by cpu or mem.
    const auto number = [](const Json& row, const char* key) {
        const auto it = row.find(key);
        return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    // Sorts by ascending key and is stable, so rows with equal keys keep the order of the reply.
    const auto by = [&](auto key) {
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const Json& a, const Json& b) { return key(a) < key(b); });
    };
    // The minus sign turns ascending into largest first: CPU values 5, 40 and 12 give the keys -5,
    // -40 and -12, and so the order 40, 12, 5. A sort value that matches none of the four lines
    // leaves the reply's order alone.
    if (sort == "cpu") by([&](const Json& r) { return -number(r, "cpu_percent"); });
    if (sort == "mem") by([&](const Json& r) { return -number(r, "memory_mb"); });
    if (sort == "pid") by([&](const Json& r) { return number(r, "pid"); });
    if (sort == "name") by([](const Json& r) { return lower(r.value("name", std::string())); });
    Json out = Json::array();
    for (auto& row : rows)
        out.push_back(std::move(row));
    return out;
}

}  // namespace

int HumanCommands::ps() {
    Json args = Json::object();
    if (all_) args["includeAll"] = true;
    auto result = call("kuv_get_active_processes", args, "Reading the process table");
    // Returns after the first read, so --json skips the pause, the filter and the sorting below.
    if (json_) return print_json(result);
    // A first read can only give each process's lifetime average; a second one half a second
    // later measures against the first (the tables share this program's CPU history), so a
    // person sees what runs now, as `top` shows it.
    if (result) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Replaces the first result entirely, so a failure of this second read is reported too. If
        // the first one failed, neither the pause nor this call happens.
        result = call("kuv_get_active_processes", args, "Measuring CPU use");
    }
    if (!result) return reject(result.error());
    const Json shown = sorted_and_filtered(result->json(), name_filter_, sort_);
    // Applies only when a name was given; an empty list without a filter goes on to the renderer.
    if (!name_filter_.empty() && shown.empty()) {
        return print(fmt::format("No {}process has '{}' in its name.{}\n", all_ ? "" : "active ",
                                 terminal_safe(name_filter_),
                                 all_ ? "" : " 'kuv ps --all' looks at every process."));
    }
    std::string text = render_active_processes(shown, style_);
    if (!all_) text += "Processes worth a look only; 'kuv ps --all' lists every one.\n";
    return print(text);
}

int HumanCommands::mem() {
    const auto result = call("kuv_get_memory_stats", Json::object(), "Reading the process table");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    // The machine's figures are optional: if this call fails the renderer gets null in their
    // place, and the command still prints the consumers and succeeds.
    const auto machine = call("kuv_get_system_memory", Json::object(), "");
    return print(
        render_memory_stats(result->json(), machine ? machine->json() : Json(nullptr), style_));
}

// Dereferences pid() directly and so needs usage_error to have accepted the text first, as stop,
// pause and resume do.
int HumanCommands::inspect() {
    const auto result =
        call("kuv_inspect_process", Json{{"pid", *pid()}}, "Inspecting the process");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    return print(render_inspection(result->json(), style_));
}

int HumanCommands::apps() {
    const auto result = call("kuv_get_gui_apps", Json::object(), "Reading the process table");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    return print(render_gui_apps(result->json(), style_));
}

namespace {

// Anything but an unsigned JSON number counts as 0, which callers such as pause then report as
// nothing done.
std::uint64_t count_from(const Json& reply) {
    return reply.is_number_unsigned() ? reply.get<std::uint64_t>() : 0;
}

}  // namespace

// Treats an action that reached no process as an error, so the exit code is not 0. The caller
// supplies the first half of the sentence.
int HumanCommands::nothing_done(const std::string& what) {
    return reject(
        fmt::format("{}: PID {} and its descendants are gone or out of reach", what, *pid()));
}

// Reads the process tree, shows it, asks, and then names exactly those processes in the request.
// The tree is read under --yes as well, because the request is built from it.
int HumanCommands::stop() {
    if (!may_ask_or_proceed("stop")) return 2;
    // Shown first, and refused here already when it holds KUV or the shell it runs in.
    const auto tree = call("kuv_process_tree", Json{{"pid", *pid()}}, "Reading the process tree");
    if (!tree) return reject(tree.error());
    const Json& shown = tree->json();
    // When this field is a string it is the refusal itself and is passed on as the error, before
    // anything is asked.
    if (const auto it = shown.find("holds_caller"); it != shown.end() && it->is_string()) {
        return reject(it->get<std::string>());
    }
    const auto listed = shown.find("tree");
    // A missing list, one of the wrong type and an empty one are treated alike: there is no
    // process to ask.
    if (listed == shown.end() || !listed->is_array() || listed->empty()) {
        return nothing_done("no process was asked to close");
    }
    if (!yes_) {
        std::string text =
            paint_text(style_, paint::BOLD,
                       fmt::format("Ask {} to close (SIGTERM):",
                                   count_of(listed->size(), "process", "processes"))) +
            "\n";
        for (const auto& item : *listed) {
            const auto id = item.value("pid", std::uint64_t{0});
            // The named process stands at the margin and all others are indented by the same two
            // extra spaces, however deep they are in the tree.
            text += fmt::format("  {}{}  {}\n", id == *pid() ? "" : "  ",
                                paint_text(style_, paint::CYAN, std::to_string(id)),
                                terminal_safe(item.value("name", std::string())));
        }
        if (json_) {
            std::fputs(text.c_str(), stderr);
        } else if (print(text) != 0) {
            return 1;
        }
        if (!confirmed(listed->size() == 1 ? "Ask it to close?" : "Ask them to close?")) return 1;
    }
    // Exactly the processes shown, each as it was then: one that joined the tree or took a shown
    // pid while the prompt waited is left alone.
    Json shown_processes = Json::array();
    for (const auto& item : *listed) {
        // A pid can be reused once its process has ended, so the start time goes along to tell the
        // process shown from a later one with the same number.
        shown_processes.push_back(
            Json{{"pid", item.value("pid", std::uint64_t{0})},
                 {"startTicks", item.value("start_ticks", std::uint64_t{0})}});
    }
    const auto result = call(
        "kuv_chill_process",
        Json{{"pid", *pid()}, {"freezeOnly", false}, {"processes", std::move(shown_processes)}},
        "Asking the process tree to close");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    const std::uint64_t n = count_from(result->json());
    if (n == 0) return nothing_done("no process was asked to close");
    std::string text = fmt::format("Asked {} to close (PID {} and its descendants).\n",
                                   count_of(n, "process", "processes"), *pid());
    // With 5 processes shown and 3 asked, the text adds "2 of those shown were gone or had
    // changed, and were left alone." This shortfall is not an error here: the exit code is that of
    // print, unlike in chill.
    if (n < listed->size()) {
        const std::uint64_t left = listed->size() - n;
        text += fmt::format("{} of those shown {} gone or had changed, and {} left alone.\n", left,
                            left == 1 ? "was" : "were", left == 1 ? "was" : "were");
    }
    return print(text);
}

// Uses the same command as stop, with freezeOnly set to true. It shows no list and asks nothing,
// since resume can undo it; a count of 0 is still an error.
int HumanCommands::pause() {
    const auto result = call("kuv_chill_process", Json{{"pid", *pid()}, {"freezeOnly", true}},
                             "Pausing the process tree");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    const std::uint64_t n = count_from(result->json());
    if (n == 0) return nothing_done("no process was paused");
    return print(fmt::format("Paused {} (PID {} and its descendants). Resume with: kuv resume {}\n",
                             count_of(n, "process", "processes"), *pid(), *pid()));
}

// The counterpart of pause: it names just the root pid and leaves finding the descendants to the
// command.
int HumanCommands::resume() {
    const auto result =
        call("kuv_thaw_process", Json{{"pid", *pid()}}, "Resuming the process tree");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    const std::uint64_t n = count_from(result->json());
    if (n == 0) return nothing_done("no process was resumed");
    return print(fmt::format("Resumed {} (PID {} and its descendants).\n",
                             count_of(n, "process", "processes"), *pid()));
}

// Built like sweep, for runaway processes alone: list, confirm, then ask those listed. With --json
// and --yes together the list is skipped and the request goes out without a selection.
int HumanCommands::chill() {
    if (!may_ask_or_proceed("chill")) return 2;
    const bool asking = !yes_;
    Json chill_args = Json::object();
    Json shown_zombies = Json::array();
    if (!json_ || asking) {
        const auto listed = call("kuv_get_active_processes", Json{{"includeTargets", true}},
                                 "Looking for runaway processes");
        if (!listed) return reject(listed.error());
        // As in sweep, an empty list ends the command for a person, while --json carries on to get
        // its reply.
        if (!json_ && count_zombies(listed->json()) == 0)
            return print("No runaway process found.\n");
        std::string text = render_chill_plan(listed->json(), style_);
        if (text.empty()) text = "No runaway process was found right now.\n";
        if (json_) {
            std::fputs(text.c_str(), stderr);
        } else if (print(text) != 0) {
            return 1;
        }
        if (!confirmed(count_zombies(listed->json()) == 1 ? "Ask it to close?"
                                                          : "Ask them to close?"))
            return 1;
        // Only the zombies shown are asked: one that turned up while the prompt waited is not.
        Json processes = Json::array();
        for (const auto& row : listed->json()) {
            // The field is_zombie marks what the messages call a runaway process. Rows without it
            // are skipped, and those kept are also remembered for the final report.
            if (!row.is_object() || !row.value("is_zombie", false)) continue;
            processes.push_back(Json{{"pid", row.value("pid", 0u)},
                                     {"startTicks", row.value("start_ticks", 0ull)}});
            shown_zombies.push_back(row);
        }
        chill_args["processes"] = std::move(processes);
        if (!json_) chill_args["outcomes"] = true;
    }
    const auto result = call("kuv_chill_procs", chill_args, "Asking runaway processes to close");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    const Json& reply = result->json();
    // Handles both forms of the reply: an object with reply and not_asked, or a bare count. A bare
    // count has no list of processes left out, so that list is empty.
    const Json not_asked =
        reply.is_object() ? reply.value("not_asked", Json::array()) : Json::array();
    // A missing count falls back to Json(0), a signed number, which count_from also turns into 0.
    const std::uint64_t asked =
        count_from(reply.is_object() ? reply.value("reply", Json(0)) : reply);
    if (const int failed =
            print(fmt::format("\nAsked {} to close.\n",
                              count_of(asked, "runaway process", "runaway processes")) +
                  render_not_asked(not_asked, shown_zombies, style_)))
        return failed;
    // Processes left out make the command fail even if others were asked; the report above has
    // already been printed by then.
    if (not_asked.empty()) return 0;
    return reject(not_asked.size() == 1
                      ? "1 process was not asked to close"
                      : fmt::format("{} processes were not asked to close", not_asked.size()));
}

}  // namespace kuv::cli
