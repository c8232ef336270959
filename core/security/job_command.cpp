/*
 * Reduces a job's command line to the programs it really starts. unwrap peels one layer per pass:
 * env through strip_env, listed launcher programs through strip_wrapper, and a shell's "-c" text
 * through shell_text, with_home and simple_shell_commands, after which it calls itself for each
 * command found. Assignments met on the way collect in an environment list that travels with the
 * arguments. When a layer can't be taken off, the command is kept as it stands at that point. Each
 * command that is kept passes through read_interpreter_options, which relies on interpreter_of and
 * rules_for to tell inline code from a script file.
 */
#include "core/security/job_command.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kuv {
namespace {

// The count covers passes of the loop in unwrap and its recursion together. A command still
// wrapped after eight layers is recorded with the wrappers that remain.
constexpr std::size_t MAX_WRAPPERS = 8;  // env env sh -c "env sh -c ..." ends somewhere

// Shell builtins that start no program of their own, and sleep, the usual delay before one.
const std::vector<std::string_view> QUIET_BUILTINS = {
    "cd",   "export", "set",  "unset", "umask", "ulimit", "wait",     "true",  "false", ":",
    "echo", "printf", "test", "[",     "exit",  "shift",  "readonly", "local", "sleep"};
// Builtins that run code given to them.
const std::vector<std::string_view> CODE_BUILTINS = {".", "source", "eval", "trap"};

// "/usr/bin/env" gives "env", and a name without a slash is returned whole. The result is a view
// into `path`, so it lives no longer than the text behind it.
std::string_view base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Only the part before the first "=" is checked, and it must be a valid shell variable name. "A="
// and "_x1=a=b" pass; "=x", "1A=x" and "--opt=x" don't, so an option with an attached value is not
// mistaken for an assignment.
bool is_assignment(std::string_view word) {
    const auto eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        const char c = word[i];
        const bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// What an interpreter's options look like: which ones carry inline code, which take a value
// as the next argument, and which run a module instead of a script.
struct OptionRules {
    std::vector<std::string_view> inline_code;
    std::vector<std::string_view> with_value;
    std::vector<std::string_view> module;
    // Zero switches the cluster test off for families whose short options aren't read that way.
    char cluster_inline = 0;  // a single-dash cluster ending in this letter carries code ("-lc")
};

// Tcl and None fall through to empty rules, under which the first word that isn't an option counts
// as the script. The options naming a program file for awk and PHP are handled in
// read_interpreter_options, because their value is the script and not a word to skip.
OptionRules rules_for(Interpreter family) {
    switch (family) {
        case Interpreter::Shell:
            return {{"-c"}, {"-o", "-O", "+o", "+O", "--rcfile", "--init-file"}, {}, 'c'};
        case Interpreter::Python:
            return {{"-c"}, {"-W", "-X"}, {"-m"}, 'c'};
        case Interpreter::Perl:
            return {{"-e", "-E"}, {}, {}, 'e'};
        case Interpreter::Ruby:
            return {{"-e"}, {"-I", "-r", "-C", "-E"}, {}, 'e'};
        case Interpreter::Node:
            return {{"-e", "--eval", "-p", "--print"},
                    {"-r", "--require", "--import", "--loader"},
                    {},
                    0};
        case Interpreter::Php:
            return {{"-r"}, {"-c", "-d", "-z", "-f"}, {}, 0};
        case Interpreter::Lua:
            return {{"-e"}, {"-l"}, {}, 0};
        case Interpreter::Awk:
            return {{}, {"-v", "-F", "--assign", "--field-separator"}, {}, 0};
        case Interpreter::Tcl:
        case Interpreter::None:
            break;
    }
    return {};
}

bool listed(const std::vector<std::string_view>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Fills inline_code and script of an interpreter command from its arguments.
void read_interpreter_options(JobCommand& command) {
    // `arguments` must not be empty; unwrap returns before this call when it is.
    const auto family = interpreter_of(command.arguments.front());
    if (family == Interpreter::None) return;
    const OptionRules rules = rules_for(family);
    const auto& args = command.arguments;
    // The first word that settles the question ends the scan, since later words belong to the
    // script or the code. For "python3 -W ignore x.py", "-W" skips "ignore" and "x.py" becomes the
    // script.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            if (i + 1 < args.size()) command.script = args[i + 1];
            return;
        }
        // Words starting with "+" count as options because shells switch options off that way
        // ("+o"). A lone "-" stands for standard input, so outside awk it leaves both `script` and
        // `inline_code` unset.
        if (a == "-" || (a.front() != '-' && a.front() != '+')) {
            // awk's first operand is its program text, unless -f named a program file.
            if (family == Interpreter::Awk) {
                command.inline_code = true;
            } else if (a != "-") {
                command.script = a;
            }
            return;
        }
        if (listed(rules.inline_code, a)) {
            command.inline_code = true;
            return;
        }
        // A module is looked up by name, so there is no script path to record, and reading on
        // would take the module's name for one.
        if (listed(rules.module, a)) return;
        // This has to come before the with_value test, which would skip the file name of PHP's
        // "-f" instead of recording it.
        if ((family == Interpreter::Php && a == "-f") ||
            (family == Interpreter::Awk && (a == "-f" || a == "--file"))) {
            if (i + 1 < args.size()) command.script = args[i + 1];
            return;
        }
        // The value is skipped with its option; otherwise "bash -o pipefail run.sh" would report
        // "pipefail" as the script.
        if (listed(rules.with_value, a)) {
            ++i;
            continue;
        }
        // The second-character test keeps long options out: "--norc" also ends in "c" but carries
        // no code, while "-lc" does.
        if (rules.cluster_inline && a.size() > 2 && a[0] == '-' && a[1] != '-' &&
            a.back() == rules.cluster_inline) {
            command.inline_code = true;
            return;
        }
    }
}

// The arguments after env's options, with its assignments moved into `environment`; false
// when env is not followed by a program.
bool strip_env(std::vector<std::string>& args, std::vector<std::string>& environment) {
    // Index 0 is env itself. `args` and `environment` stay untouched until a program is known to
    // follow, so after a false result the caller still holds the full env command.
    std::size_t i = 1;
    std::vector<std::string> split;  // from -S
    while (i < args.size()) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        // These options take the next word. If it is absent, `i` ends up past the end, which is
        // why the copy below clamps it.
        if (a == "-u" || a == "--unset" || a == "-C" || a == "--chdir") {
            i += 2;
            continue;
        }
        if (a == "-S" || a == "--split-string" || a.starts_with("--split-string=") ||
            (a.starts_with("-S") && a.size() > 2)) {
            std::string text;
            if (a == "-S" || a == "--split-string") {
                if (i + 1 >= args.size()) return false;
                text = args[++i];
            } else {
                // The attached forms are cut after their prefix: 2 characters for "-S", 15 for
                // "--split-string=".
                text = a.substr(a.starts_with("-S") ? 2 : 15);
            }
            const auto commands = simple_shell_commands(text);
            if (commands && commands->size() == 1)
                split.insert(split.end(), commands->front().begin(), commands->front().end());
            ++i;
            continue;
        }
        if (a.starts_with('-') && a.size() > 1) {
            ++i;  // -i, -0, -v, --ignore-environment, --unset=X, --chdir=X, ...
            continue;
        }
        break;
    }
    // Words from "-S" go in front of the remaining arguments, as env itself places them. For `env
    // -S "A=1 python3 -u" x.py` the list is A=1, python3, -u, x.py; "A=1" moves to the environment
    // and "python3 -u x.py" is left.
    std::vector<std::string> rest(split);
    rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())),
                args.end());
    std::size_t k = 0;
    while (k < rest.size() && is_assignment(rest[k]))
        ++k;
    // Only assignments, or nothing at all: env would print its environment here and start no
    // program.
    if (k == rest.size()) return false;
    environment.insert(environment.end(), rest.begin(),
                       rest.begin() + static_cast<std::ptrdiff_t>(k));
    rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(k));
    args = std::move(rest);
    return true;
}

// The shell's "-c" text when the command is `<shell> [options] -c <text> [$0 args...]` with
// only flag options before it; nothing otherwise.
std::optional<std::string> shell_text(const std::vector<std::string>& args) {
    if (interpreter_of(args.front()) != Interpreter::Shell) return std::nullopt;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A word without a dash is a script operand, so in "bash x.sh -c y" the "-c" belongs to
        // the script. Long options also end the search, as they may take a value.
        if (a.size() < 2 || a[0] != '-' || a[1] == '-') return std::nullopt;
        // Covers "-c" itself and clusters such as "-lc"; the text is the word right after.
        if (a.back() == 'c') {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[i + 1];
        }
        // Only letters that take no value are let through. "o" is missing from the list because
        // "-o" uses up the next word, which would shift the place of "-c".
        if (a.find_first_not_of("abefhklmnprtuvxBCEHP", 1) != std::string::npos)
            return std::nullopt;
    }
    return std::nullopt;
}

// Programs that start the command after their own options and operands, changing only how it
// runs (priority, time limit, lock, log, session, privileges), and what their options take.
struct Wrapper {
    std::string_view name;
    std::vector<std::string_view> with_value;  // options taking the next word as their value
    std::size_t operands = 0;                  // words between the options and the command
    std::string_view shell_option;             // the option whose value is a shell text
    std::string_view env_option;               // the option whose value is NAME=value
};

// The list is built on the first call and shared afterwards. Its names and options are views, so
// new entries must use string literals or other text that lives as long as the program.
const std::vector<Wrapper>& wrappers() {
    const auto w = [](std::string_view name, std::vector<std::string_view> with_value = {},
                      std::size_t operands = 0, std::string_view shell_option = {},
                      std::string_view env_option = {}) {
        return Wrapper{name, std::move(with_value), operands, shell_option, env_option};
    };
    static const std::vector<Wrapper> list = {
        w("nohup"),
        w("setsid"),
        w("exec", {"-a"}),
        w("nice", {"-n", "--adjustment"}),
        w("ionice", {"-c", "-n", "--class", "--classdata"}),
        w("chrt", {}, 1),
        w("stdbuf", {"-i", "-o", "-e", "--input", "--output", "--error"}),
        w("timeout", {"-s", "-k", "--signal", "--kill-after"}, 1),
        w("flock", {"-w", "--timeout", "-E", "--conflict-exit-code"}, 1, "-c"),
        w("systemd-cat", {"-t", "-p", "--identifier", "--priority"}),
        w("systemd-run",
          {"-u",
           "--unit",
           "-p",
           "--property",
           "--description",
           "--slice",
           "-E",
           "--setenv",
           "-M",
           "--machine",
           "-H",
           "--host",
           "--on-active",
           "--on-boot",
           "--on-startup",
           "--on-unit-active",
           "--on-unit-inactive",
           "--on-calendar",
           "--timer-property",
           "--path-property",
           "--socket-property",
           "--working-directory",
           "--uid",
           "--gid",
           "--nice",
           "--service-type",
           "--expand-environment"},
          0, {}, "-E"),
        w("setpriv",
          {"--reuid", "--regid", "--groups", "--inh-caps", "--ambient-caps", "--bounding-set",
           "--securebits", "--pdeathsig", "--selinux-label", "--apparmor-profile"}),
        w("busybox"),
    };
    return list;
}

// Takes a wrapper's options and operands off `args`; false when no command follows. A
// flock "-c" text becomes "sh -c <text>", which is how flock runs it.
bool strip_wrapper(const Wrapper& wrapper, std::vector<std::string>& args,
                   std::vector<std::string>& environment) {
    // For "timeout -s KILL 10 prog -x", "-s" skips two words, "10" fills the one operand, and
    // "prog" stops the loop at index 4, leaving "prog -x".
    std::size_t i = 1;
    std::size_t operands = 0;
    while (i < args.size()) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            continue;
        }
        // The shell text counts only once the operands are there, as in "flock /tmp/l -c 'a; b'".
        // The new list copies the text before the old words are replaced; `a` is invalid after
        // that, so the function returns at once.
        if (!wrapper.shell_option.empty() && (a == wrapper.shell_option || a == "--command")) {
            if (i + 1 >= args.size() || operands < wrapper.operands) return false;
            args = {"/bin/sh", "-c", args[i + 1]};
            return true;
        }
        // Options are read only before the first operand; after it, a word starting with "-" is an
        // operand or the command.
        const bool option = a.size() > 1 && a.front() == '-' && operands == 0;
        if (option) {
            if (listed(wrapper.with_value, a)) {
                // The value of this option is a variable for the started program, so "systemd-run
                // -E A=1 prog" hands A=1 on to prog's environment.
                if (a == wrapper.env_option && i + 1 < args.size() && is_assignment(args[i + 1]))
                    environment.push_back(args[i + 1]);
                i += 2;
            } else {
                ++i;  // a flag, an attached value ("-n10", "--unit=x") or a number ("-10")
            }
            continue;
        }
        if (operands < wrapper.operands) {
            ++operands;
            ++i;
            continue;
        }
        break;
    }
    // Catches a wrapper with nothing after it and an `i` that a missing option value pushed past
    // the end, which the erase below could not take.
    if (i >= args.size()) return false;
    args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

// "$HOME", "${HOME}" and a leading "~/" of a shell text written out: a script path built from
// the home folder is still a plain path.
std::string with_home(std::string text, const std::string& home) {
    // Without a home folder the forms stay in the text, and simple_shell_commands then refuses an
    // unquoted "$" or a word starting with "~".
    if (home.empty()) return text;
    for (const std::string_view form : {"${HOME}", "$HOME"}) {
        for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
            const std::size_t end = at + form.size();
            // "$HOMEDIR" is another variable.
            const bool whole =
                form == "${HOME}" || end >= text.size() ||
                !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_');
            if (!whole) {
                // Both branches move on past the text just handled, so the search ends even when
                // `home` itself contains "$HOME".
                at = end;
                continue;
            }
            text.replace(at, form.size(), home);
            at += home.size();
        }
    }
    // Only a tilde at the start of a word is replaced: with home "/home/u", "~/bin/x" becomes
    // "/home/u/bin/x" while "a~/b" stays. Replacing one character keeps the slash.
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool word_start =
            at == 0 || std::string_view(" \t\n;&|").find(text[at - 1]) != std::string_view::npos;
        if (word_start && text.compare(at, 2, "~/") == 0) {
            text.replace(at, 1, home);
            at += home.size();
        }
    }
    return text;
}

// Arguments and environment are taken by value because each layer edits them in place. For "env
// A=1 nohup sh -c 'cd /x && foo -v'", the first two passes leave the shell with A=1 in the
// environment, the third splits its text and drops "cd /x", and the recursion records "foo -v"
// with A=1.
void unwrap(std::vector<std::string> args, std::vector<std::string> environment,
            const std::string& home, std::size_t depth, std::vector<JobCommand>& out) {
    for (; depth < MAX_WRAPPERS && !args.empty(); ++depth) {
        const std::string_view name = base_name(args.front());
        if (name == "env") {
            // Leaving the loop, rather than the function, still records the command in its present
            // form.
            if (!strip_env(args, environment)) break;
            continue;
        }
        const auto& list = wrappers();
        const auto wrapper = std::find_if(list.begin(), list.end(),
                                          [&](const Wrapper& w) { return w.name == name; });
        if (wrapper != list.end()) {
            if (!strip_wrapper(*wrapper, args, environment)) break;
            continue;
        }
        if (const auto text = shell_text(args)) {
            // The home folder has to be written out first, because the splitter rejects the very
            // characters that with_home removes.
            auto commands = simple_shell_commands(with_home(*text, home));
            if (!commands || commands->empty()) break;
            // Builtins that start nothing are passed over; those that run other code make the
            // text more than simple commands.
            bool runs_code = false;
            // Commands are collected before any is unwrapped: a later "eval" turns the whole text
            // into code, and by then nothing may have been added to `out`.
            std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> started;
            for (auto& words : *commands) {
                // Each command gets its own copy, so in "A=1 x; y" only x is started with A=1.
                auto env = environment;
                std::size_t k = 0;
                while (k < words.size() && is_assignment(words[k]))
                    env.push_back(words[k++]);
                words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(k));
                // A command made only of assignments starts nothing and is dropped like the quiet
                // builtins. A text with nothing else in it, such as "cd /x; true", adds no command
                // at all.
                if (words.empty() || listed(QUIET_BUILTINS, words.front())) continue;
                if (listed(CODE_BUILTINS, words.front())) runs_code = true;
                started.emplace_back(std::move(words), std::move(env));
            }
            // `args` still holds the full shell command, since the text was split from a copy. It
            // is recorded below, where read_interpreter_options marks it as inline code.
            if (runs_code) break;
            for (auto& [words, env] : started)
                unwrap(std::move(words), std::move(env), home, depth + 1, out);
            // Returning here keeps the shell itself out of the result, as its commands have taken
            // its place.
            return;
        }
        break;
    }
    // This check gives every recorded command at least one word, which read_interpreter_options
    // and callers using front() depend on.
    if (args.empty()) return;
    JobCommand command;
    command.arguments = std::move(args);
    command.environment = std::move(environment);
    read_interpreter_options(command);
    out.push_back(std::move(command));
}

}  // namespace

Interpreter interpreter_of(std::string_view program) {
    std::string_view name = base_name(program);
    // Digits and dots come off the end one at a time: "python3.12" shrinks to "python". A name
    // made only of them becomes empty and matches no family.
    while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.'))
        name.remove_suffix(1);
    struct Family {
        std::string_view name;
        Interpreter family;
    };
    // Names are compared after that trimming, so an entry ending in a digit or dot would never
    // match. The size is written out and has to grow with the list, or the extra entry won't
    // compile.
    static constexpr std::array<Family, 23> FAMILIES = {{
        {"awk", Interpreter::Awk},     {"gawk", Interpreter::Awk},
        {"mawk", Interpreter::Awk},    {"nawk", Interpreter::Awk},
        {"sh", Interpreter::Shell},    {"bash", Interpreter::Shell},
        {"dash", Interpreter::Shell},  {"zsh", Interpreter::Shell},
        {"ksh", Interpreter::Shell},   {"mksh", Interpreter::Shell},
        {"fish", Interpreter::Shell},  {"csh", Interpreter::Shell},
        {"tcsh", Interpreter::Shell},  {"python", Interpreter::Python},
        {"pypy", Interpreter::Python}, {"perl", Interpreter::Perl},
        {"ruby", Interpreter::Ruby},   {"node", Interpreter::Node},
        {"nodejs", Interpreter::Node}, {"php", Interpreter::Php},
        {"lua", Interpreter::Lua},     {"luajit", Interpreter::Lua},
        {"tclsh", Interpreter::Tcl},
    }};
    for (const auto& f : FAMILIES) {
        if (f.name == name) return f.family;
    }
    return Interpreter::None;
}

std::optional<std::vector<std::vector<std::string>>> simple_shell_commands(std::string_view text) {
    // The last element is the command being filled, so one exists from the start.
    std::vector<std::vector<std::string>> commands(1);
    std::string word;
    // Tells an empty quoted word from no word: "foo ''" has two words, the second empty, while
    // trailing blanks add none.
    bool in_word = false;
    const auto end_word = [&] {
        if (in_word) commands.back().push_back(word);
        word.clear();
        in_word = false;
    };
    const auto end_command = [&] {
        end_word();
        // A new command is opened only after one with words, so ";;" or blank lines leave no empty
        // commands in between.
        if (!commands.back().empty()) commands.emplace_back();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case ' ':
            case '\t':
                end_word();
                break;
            case '\n':
            case ';':
                end_command();
                break;
            case '&':
                // "&" and "&&" both just end the command; whether the next one waits or depends on
                // it makes no difference to what may be started.
                if (i + 1 < text.size() && text[i + 1] == '&') ++i;
                end_command();
                break;
            case '|':
                if (i + 1 >= text.size() || text[i + 1] != '|') return std::nullopt;  // a pipe
                ++i;
                end_command();
                break;
            case '\'': {
                const auto close = text.find('\'', i + 1);
                if (close == std::string_view::npos) return std::nullopt;
                // Single quotes keep everything up to the closing one as written. The text joins
                // the current word, so a'b c'd is the one word "ab cd".
                word.append(text.substr(i + 1, close - i - 1));
                in_word = true;
                i = close;
                break;
            }
            case '"':
                in_word = true;
                for (++i;; ++i) {
                    if (i >= text.size()) return std::nullopt;
                    if (text[i] == '"') break;
                    if (text[i] == '$' || text[i] == '`') return std::nullopt;
                    // Inside double quotes a backslash escapes only these characters and otherwise
                    // stays in the word. Stepping over it here means an escaped "$" is added
                    // without meeting the expansion test above.
                    if (text[i] == '\\' && i + 1 < text.size() &&
                        std::string_view("\"\\$`").find(text[i + 1]) != std::string_view::npos)
                        ++i;
                    word.push_back(text[i]);
                }
                break;
            case '\\':
                if (i + 1 >= text.size()) return std::nullopt;
                // A backslash before a new line joins the two lines, so both characters vanish and
                // the word goes on.
                if (text[++i] != '\n') {
                    word.push_back(text[i]);
                    in_word = true;
                }
                break;
            case '#':
            case '~':
                if (!in_word) return std::nullopt;  // a comment, or a home-folder expansion
                word.push_back(c);
                break;
            default:
                // Unquoted, these stand for expansions, redirections, grouping, patterns or
                // negation, whose effect can't be read off the words alone, so the whole text is
                // refused.
                if (std::string_view("$`<>(){}*?[]!").find(c) != std::string_view::npos)
                    return std::nullopt;
                word.push_back(c);
                in_word = true;
        }
    }
    end_command();
    // end_command leaves an empty last element, which is removed here. Empty text therefore gives
    // an empty list, not nullopt, and unwrap tests for both.
    if (commands.back().empty()) commands.pop_back();
    return commands;
}

// Commands come out in the order the text names them, and the list may be empty. With the default
// empty `home`, a shell text using "$HOME" stays one shell command.
std::vector<JobCommand> unwrap_command(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment,
                                       const std::string& home) {
    std::vector<JobCommand> out;
    unwrap(arguments, environment, home, 0, out);
    return out;
}

}  // namespace kuv
