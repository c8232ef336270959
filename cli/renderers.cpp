/*
 * Turns the JSON replies of the commands into text for a terminal. Small accessors read the fields
 * and supply a blank, zero or empty list for a value of the wrong type, so the renderers can build
 * lines without checking types themselves. Names and paths from a reply are made terminal-safe
 * first, then cut and padded to the column width, and painted last, so that colour codes are not
 * counted or cut. Shared line builders serve the scan, sweep, measure and chill texts, while lists
 * with several columns go through render_table. The functions keep no state between calls.
 */
#include "cli/renderers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/security/security_item.h"

namespace kuv::cli {
namespace {

// ---- field access ----------------------------------------------------------------------------

// Every key read here is one the reply always has. A missing one is a renamed or dropped key:
// debug builds (every test) throw, naming it, so that fails loudly; a release build shows what
// it can with a blank in its place rather than no output at all.
const Json& missing(const char* key, const Json& record) {
    // Static because callers get a reference, which must stay valid after the return.
    static const Json NONE;
#ifndef NDEBUG
    throw std::logic_error(fmt::format("renderer: the reply {} has no \"{}\"",
                                       record.is_object() ? "object" : record.type_name(), key));
#else
    (void)key;
    (void)record;
    return NONE;
#endif
}

// Returns a reference into the record, so the record has to outlive its use. A key that is present
// with null is not missing: the null comes back and the typed readers below decide what it means.
const Json& field(const Json& record, const char* key) {
    if (!record.is_object()) return missing(key, record);
    const auto it = record.find(key);
    return it == record.end() ? missing(key, record) : *it;
}

// A key that only some replies have (asked-for extras, later additions).
const Json& optional_field(const Json& record, const char* key) {
    static const Json NONE;
    if (!record.is_object()) return NONE;
    const auto it = record.find(key);
    return it == record.end() ? NONE : *it;
}

// Null and other non-strings give an empty string, so a caller can test for "no value" with
// empty().
std::string text_of(const Json& record, const char* key) {
    const Json& value = field(record, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// For keys that are always present but may be null: null gives nullopt, while an absent key still
// goes through missing(). Keys that may be absent belong to optional_field.
std::optional<std::string> optional_text(const Json& record, const char* key) {
    const Json& value = field(record, key);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// Unsigned is tested first so that values above the signed 64-bit range survive. A negative number
// becomes 0 instead of wrapping to a huge one, and a fraction such as 3.5 also gives 0.
std::uint64_t u64_of(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer())
        return static_cast<std::uint64_t>(std::max<std::int64_t>(0, value.get<std::int64_t>()));
    return 0;
}

std::uint64_t u64_of(const Json& record, const char* key) {
    return u64_of(field(record, key));
}

// No value is kept apart from 0, so that callers can print "?" for an unknown figure.
std::optional<double> number_of(const Json& record, const char* key) {
    const Json& value = field(record, key);
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// The shared empty list makes it safe to return a reference and lets callers loop without a check.
const Json& array_of(const Json& record, const char* key) {
    static const Json EMPTY = Json::array();
    const Json& value = field(record, key);
    return value.is_array() ? value : EMPTY;
}

// The list under a key only asked-for replies have (includeKept, includeTargets).
const Json& optional_array_of(const Json& record, const char* key) {
    static const Json EMPTY = Json::array();
    const Json& value = optional_field(record, key);
    return value.is_array() ? value : EMPTY;
}

// For a value already in hand, such as a whole reply that should be a list. It does not go through
// missing(), so a wrong type reads as empty in debug builds too.
const Json& as_array(const Json& value) {
    static const Json EMPTY = Json::array();
    return value.is_array() ? value : EMPTY;
}

// ---- shared pieces ---------------------------------------------------------------------------

std::string display_path(const std::string& path, const Style& style) {
    // The home folder is matched against the raw path; making the path terminal-safe first could
    // alter characters and spoil the match.
    return terminal_safe(shorten_home(path, style.home));
}

std::string percent(const Json& record, const char* key) {
    const auto value = number_of(record, key);
    return value ? fmt::format("{:.1f}", *value) : "?";
}

std::string mb_size(const Json& record, const char* key) {
    const auto value = number_of(record, key);
    return value ? human_size_mb(*value) : "?";
}

std::string heading(const Style& style, const std::string& text) {
    return paint_text(style, paint::BOLD, text) + "\n";
}

// Gives whole lines, each ending in a line feed, or nothing at all for an empty rationale; callers
// append the result directly after a finished line.
std::string rationale_lines(const std::string& rationale, const Style& style) {
    if (rationale.empty()) return {};
    const std::string wrapped = wrap_text(terminal_safe(rationale), style.width, "    ");
    if (!style.colour) return wrapped;
    // Dim each wrapped line on its own so no escape sequence spans a line break.
    std::string out;
    // Relies on wrap_text ending its last line with a line feed. For "    ab\n    cd\n" the feeds
    // are at 6 and 13, so start goes 0, 7, 14 and the loop ends at the size. Without the final
    // feed, find would return npos and end + 1 would wrap round to 0.
    std::size_t start = 0;
    while (start < wrapped.size()) {
        const std::size_t end = wrapped.find('\n', start);
        out += paint_text(style, paint::DIM, wrapped.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return out;
}

// Fits `text` into what is left of a line of `used` columns.
std::string fit_rest(const std::string& text, std::size_t used, const Style& style, bool path) {
    // Width 0 means there is no limit, so the text stays whole.
    if (style.width == 0) return text;
    // The comparison keeps the unsigned subtraction from wrapping. Width 80 with 30 used leaves
    // 50; width 30 with 25 used gets the minimum of 8, and the line then runs over the edge by 3.
    const std::size_t room = style.width > used + 8 ? style.width - used : 8;
    return path ? truncate_middle(text, room) : truncate_end(text, room);
}

// `prefix` followed by a path; on a narrow terminal the path moves to a line of its own rather
// than being cut down to a few unrecognisable characters.
std::string with_path(const std::string& prefix, const std::string& path, const Style& style) {
    constexpr std::size_t MIN_PATH_ROOM = 20;
    const std::size_t used = display_width(prefix);
    // Widths are counted in display columns, not bytes, so names outside ASCII are measured as
    // they appear.
    if (style.width == 0 || used + display_width(path) <= style.width) return prefix + path;
    // With a 20-column prefix and width 80, a path of 70 is cut to 60 and stays on the line. At
    // width 35 only 15 would be left, so the path goes to the next line and may take 31 after its
    // indent of 4.
    if (style.width >= used + MIN_PATH_ROOM) {
        return prefix + truncate_middle(path, style.width - used);
    }
    // The prefix ends in column padding, which would be left as trailing blanks once the path
    // moves away.
    std::string head = prefix;
    while (!head.empty() && head.back() == ' ')
        head.pop_back();
    return head + "\n    " + truncate_middle(path, style.width - 4);
}

// Only ever adds: text already wider than the column comes back whole, and the test keeps the
// unsigned difference from wrapping.
std::string pad_right(const std::string& text, std::size_t width) {
    const std::size_t have = display_width(text);
    return text + std::string(width > have ? width - have : 0, ' ');
}

std::string pad_left(const std::string& text, std::size_t width) {
    const std::size_t have = display_width(text);
    return std::string(width > have ? width - have : 0, ' ') + text;
}

// Totals per pattern type, in the order the types first appear.
std::string pattern_totals(const Json& items, const Style& style) {
    // The map sorts its keys, so the order of first appearance is kept apart: kinds b, a, b give
    // the order b, a.
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> totals;
    for (const auto& item : as_array(items)) {
        const std::string type = terminal_safe(text_of(item, "pattern_type"));
        // Must be asked before the next line, where the subscript creates the entry.
        if (!totals.contains(type)) order.push_back(type);
        auto& [bytes, count] = totals[type];
        bytes += u64_of(item, "size_bytes");
        ++count;
    }
    std::size_t type_width = 0, size_width = 0;
    // Widths come from the finished totals, since a sum can print wider than each of its parts.
    for (const auto& type : order) {
        type_width = std::max(type_width, display_width(type));
        size_width = std::max(size_width, human_size(totals[type].first).size());
    }
    std::string out;
    for (const auto& type : order) {
        const auto& [bytes, count] = totals[type];
        // The size is padded before it is painted, as colour codes would otherwise count as width.
        out += "  " + pad_right(type, type_width) + "  " +
               paint_text(style, paint::YELLOW, pad_left(human_size(bytes), size_width)) + "  " +
               count_of(count, "folder") + "\n";
    }
    return out;
}

// The rationale as the command gives it, and beside it what the CLI knows more: the sentence for
// a long-untouched folder speaks of its "Repository" also when no repository holds it and the
// days are the folder's own age.
std::string own_rationale(const std::string& rationale, bool outside_git) {
    // The note is added only when both hold; a rationale with another opening is returned
    // unchanged even for a folder outside git.
    if (!outside_git || !rationale.starts_with("Repository untouched for ")) return rationale;
    return rationale + " (no git repository; folder age)";
}

bool listed_in(const Json& paths, const std::string& path) {
    // Exact comparison of the raw paths, so callers pass the path as the reply has it and not its
    // shortened display form.
    for (const auto& listed : as_array(paths))
        if (listed.is_string() && listed.get<std::string>() == path) return true;
    return false;
}

// `outside_git`: the report's paths outside any git repository (an empty list when it has none).
std::string artefact_lines(const Json& items, const Style& style, bool with_rationale,
                           const Json& outside_git = Json::array()) {
    // A first pass finds the widest size and kind, so that the second can line up the columns.
    std::size_t size_width = 0, type_width = 0;
    for (const auto& item : as_array(items)) {
        size_width = std::max(size_width, human_size(u64_of(item, "size_bytes")).size());
        type_width =
            std::max(type_width, display_width(terminal_safe(text_of(item, "pattern_type"))));
    }
    std::string out;
    for (const auto& item : as_array(items)) {
        const std::string size = pad_left(human_size(u64_of(item, "size_bytes")), size_width);
        const std::string type =
            pad_right(terminal_safe(text_of(item, "pattern_type")), type_width);
        out += with_path("  " + paint_text(style, paint::YELLOW, size) + "  " + type + "  ",
                         display_path(text_of(item, "path"), style), style) +
               "\n";
        if (with_rationale) {
            const std::string path = text_of(item, "path");
            // An item with a reason is one that was kept, and its rationale is not read at all.
            // That matters because text_of on a key the item lacks would throw in a debug build.
            out += rationale_lines(
                item.contains("reason")
                    ? "Kept: " + text_of(item, "reason")
                    : own_rationale(text_of(item, "rationale"), listed_in(outside_git, path)),
                style);
        }
    }
    return out;
}

// The name stands between the PID and the figures and is the part that gives way: the figures are
// built first so that their width is known.
std::string zombie_lines(const Json& items, const Style& style, bool with_rationale) {
    std::size_t pid_width = 0;
    for (const auto& item : as_array(items))
        pid_width = std::max(pid_width, std::to_string(u64_of(item, "pid")).size());
    std::string out;
    for (const auto& item : as_array(items)) {
        const std::string pid = pad_left(std::to_string(u64_of(item, "pid")), pid_width);
        const std::string figures =
            fmt::format("{}% CPU  {}", percent(item, "cpu_percent"), mb_size(item, "memory_mb"));
        // Two columns of indent, the PID, a gap of two on each side of the name, then the figures.
        // With a 5-column PID and 20 columns of figures that is 31, so at width 80 the name gets
        // 49.
        const std::size_t used = 2 + pid_width + 2 + 2 + display_width(figures);
        out += "  " + pid + "  " +
               paint_text(style, paint::RED,
                          fit_rest(terminal_safe(text_of(item, "name")), used, style, false)) +
               "  " + figures + "\n";
        if (with_rationale) out += rationale_lines(text_of(item, "rationale"), style);
    }
    return out;
}

// Matches the exact spelling of the two flagged ratings; any other level gets an empty colour.
std::string_view threat_colour(const std::string& level) {
    if (level == "Malicious") return paint::BOLD_RED;
    if (level == "Suspicious") return paint::YELLOW;
    return {};
}

std::string agent_lines(const Json& items, const Style& style, bool with_rationale) {
    std::size_t level_width = 0;
    for (const auto& item : as_array(items))
        level_width =
            std::max(level_width, display_width(terminal_safe(text_of(item, "threat_level"))));
    // Labels share one column, so the paths after them line up; on a narrow terminal the
    // column gives way first, keeping room for a recognisable path.
    constexpr std::size_t PATH_ROOM = 20;
    // The label with the job's kind in its own system's words ("autostart entry", "user unit").
    const auto labelled = [](const Json& item) {
        return terminal_safe(text_of(item, "label")) + " (" +
               std::string(job_kind_text(text_of(item, "plist_path"))) + ")";
    };
    std::size_t label_width = 0;
    for (const auto& item : as_array(items))
        label_width = std::max(label_width, display_width(labelled(item)));
    // The indent, the level and the two gaps around the label: what a line needs before any label
    // or path.
    const std::size_t used = 2 + level_width + 2 + 2;
    if (style.width > 0) {
        const std::size_t room =
            style.width > used + PATH_ROOM ? style.width - used - PATH_ROOM : 0;
        // The cap never widens the column, and 8 is its floor. With a 10-column level, used is 16:
        // width 80 leaves room for 44 columns of label, while width 40 leaves 4 and the floor of 8
        // applies.
        label_width = std::min(label_width, std::max<std::size_t>(room, 8));
    }
    std::string out;
    for (const auto& item : as_array(items)) {
        const std::string level_text = terminal_safe(text_of(item, "threat_level"));
        const std::string level =
            paint_text(style, threat_colour(level_text), pad_right(level_text, level_width));
        // Cut first and then padded, so the column has the same width for short and long labels.
        const std::string label = pad_right(truncate_end(labelled(item), label_width), label_width);
        out += with_path("  " + level + "  " + label + "  ",
                         display_path(text_of(item, "plist_path"), style), style) +
               "\n";
        if (with_rationale)
            out += rationale_lines(
                job_rationale_text(text_of(item, "rationale"), text_of(item, "plist_path")), style);
    }
    return out;
}

// The number in the title comes from items and the text from body, so the caller has to build both
// from the same list.
std::string section(const Style& style, const std::string& title, const Json& items,
                    const std::string& body) {
    std::string out = heading(style, fmt::format("{} ({})", title, as_array(items).size()));
    out += body.empty() ? "  none\n" : body;
    return out;
}

}  // namespace

// Looks at the findings only: artefacts that were kept do not make a scan count as non-empty.
bool scan_is_empty(const Json& report) {
    return array_of(report, "sludge_items").empty() && array_of(report, "zombie_items").empty() &&
           array_of(report, "security_items").empty();
}

std::string render_scan_report(const Json& report, const Style& style) {
    // These are references into the report, or to the static empty list when a value is not a
    // list; nothing is copied.
    const Json& sludge = array_of(report, "sludge_items");
    const Json& zombies = array_of(report, "zombie_items");
    const Json& agents = array_of(report, "security_items");

    std::string out = heading(
        style, fmt::format("Reclaimable: {} in {}", human_size(u64_of(report, "reclaimable_bytes")),
                           count_of(sludge.size(), "folder")));
    out += pattern_totals(sludge, style);
    out += "\n";
    // The list of folders outside git is optional in a reply; without it the rationales are
    // printed unchanged.
    out += section(
        style, "Build artefacts", sludge,
        artefact_lines(sludge, style, true, optional_array_of(report, "sludge_outside_git")));
    out += "\n";
    out += section(style, "Runaway processes", zombies, zombie_lines(zombies, style, true));
    out += "\n";
    out += section(style, "Flagged login entries", agents, agent_lines(agents, style, true));
    return out;
}

// Each group appears only when it has items, so an empty string means there is nothing to sweep.
// sweep_choice takes its paths from the same two lists, so a change to which items are shown here
// has to be made there as well.
std::string render_sweep_plan(const Json& report, const Style& style) {
    const Json& sludge = array_of(report, "sludge_items");
    const Json& zombies = array_of(report, "zombie_items");
    const Json& agents = array_of(report, "security_items");
    std::string out;
    if (!sludge.empty()) {
        out += heading(style, fmt::format("Move {} ({}) into the vault:",
                                          count_of(sludge.size(), "artefact folder"),
                                          human_size(u64_of(report, "reclaimable_bytes"))));
        out += artefact_lines(sludge, style, false);
    }
    if (!zombies.empty()) {
        out += heading(
            style, fmt::format("Ask {} to close:",
                               count_of(zombies.size(), "runaway process", "runaway processes")));
        out += zombie_lines(zombies, style, false);
    }
    if (!agents.empty()) {
        out += heading(style, fmt::format("Move {} into the vault:",
                                          count_of(agents.size(), "login entry file")));
        // Login entries are the one group here that carries its rationale, so the reason for each
        // flag is on screen beside the plan.
        out += agent_lines(agents, style, true);
    }
    return out;
}

std::string render_sweep_report(const Json& report, const Style& style) {
    const std::uint64_t moved = u64_of(report, "items_quarantined");
    const std::uint64_t killed = u64_of(report, "procs_killed");
    std::string out;
    // Nothing is freed until the vault is purged: the items are only moved.
    out += fmt::format("Moved {} ({}) into the vault.\n", count_of(moved, "item"),
                       paint_text(style, paint::GREEN, human_size(u64_of(report, "bytes_freed"))));
    out += fmt::format("Asked {} to close.\n",
                       count_of(killed, "runaway process", "runaway processes"));
    // Left out when nothing was moved, as there would be nothing to restore.
    if (moved > 0) out += "Every moved item can be restored: see 'kuv vault'.\n";
    return out;
}

std::string render_measure_report(const Json& report, const std::vector<std::string>& walked,
                                  const Style& style) {
    const Json& items = array_of(report, "items");
    std::string where;
    for (std::size_t i = 0; i < walked.size(); ++i) {
        // The last of several folders is joined with "and", the earlier ones with commas: three
        // folders read "a, b and c", two read "a and b".
        if (i > 0) where += i + 1 == walked.size() ? " and " : ", ";
        where += display_path(walked[i], style);
    }
    std::string out =
        fmt::format("Measured {} under {}.\n",
                    count_of(u64_of(report, "total_dirs_measured"), "artefact folder"), where);
    // The folders kept, each with why, where the report lists them.
    const Json& kept = optional_array_of(report, "kept");
    // Built ahead of the early return because both outcomes show it: kept folders are often the
    // answer to why nothing is ready.
    const std::string kept_lines =
        kept.empty() ? std::string()
                     : heading(style, fmt::format("Kept: {}", count_of(kept.size(), "folder"))) +
                           artefact_lines(kept, style, true);
    if (items.empty()) return out + "Nothing is ready to reclaim.\n" + kept_lines;
    out += heading(style, fmt::format("Reclaimable: {} in {}",
                                      human_size(u64_of(report, "total_bytes_measured")),
                                      count_of(items.size(), "folder")));
    out += pattern_totals(items, style);
    out += "\n";
    out += artefact_lines(items, style, true, optional_array_of(report, "outside_git"));
    if (!kept_lines.empty()) out += "\n" + kept_lines;
    return out;
}

// Reads the first value as the bytes and the third as the folder count; the second is not used. A
// list that is too short gives zeros and so reports that nothing was moved.
std::string render_sludge_sweep(const Json& triple, const Style& style, std::size_t failed) {
    const Json& values = as_array(triple);
    const std::uint64_t bytes = values.size() > 0 ? u64_of(values[0]) : 0;
    const std::uint64_t folders = values.size() > 2 ? u64_of(values[2]) : 0;
    // With failures, the text must not claim that no folder was ready. When some folders did move,
    // the failures are not mentioned here; render_not_moved lists them.
    if (folders == 0 && failed > 0) return "Nothing was moved.\n";
    if (folders == 0) return "Nothing was moved: no folder is ready to reclaim.\n";
    return fmt::format(
        "Moved {} ({}) into the vault.\nEvery moved folder can be restored: see 'kuv "
        "vault'.\n",
        count_of(folders, "folder"), paint_text(style, paint::GREEN, human_size(bytes)));
}

std::string render_not_moved(const Json& not_moved, const Style& style) {
    const Json& items = as_array(not_moved);
    // An empty string lets the caller print the result without asking first.
    if (items.empty()) return "";
    std::string out = paint_text(style, paint::BOLD_RED,
                                 fmt::format("Not moved, left where {}:",
                                             items.size() == 1 ? "it was" : "they were")) +
                      "\n";
    for (const auto& item : items) {
        out += fmt::format("  {}: {}\n", display_path(text_of(item, "path"), style),
                           terminal_safe(text_of(item, "error")));
    }
    return out;
}

// The refusals carry a PID and an error, so the name is looked up in the list of processes shown
// before.
std::string render_not_asked(const Json& not_asked, const Json& shown_zombies, const Style& style) {
    const Json& items = as_array(not_asked);
    if (items.empty()) return "";
    std::string out =
        paint_text(style, paint::BOLD_RED, fmt::format("Not asked to close, left alone:")) + "\n";
    for (const auto& item : items) {
        const std::uint64_t pid = u64_of(item, "pid");
        std::string name;
        // No match leaves the name out and prints the PID alone; if a PID were listed twice, the
        // later name would win.
        for (const auto& shown : as_array(shown_zombies)) {
            if (u64_of(shown, "pid") == pid)
                name = " (" + terminal_safe(text_of(shown, "name")) + ")";
        }
        out += fmt::format("  PID {}{}: {}\n", pid, name, terminal_safe(text_of(item, "error")));
    }
    return out;
}

// Builds the selection from a plan: artefact paths first, then login entry files, as raw strings
// without shortening or escaping, since they have to name the real files. Both keys are present
// even when their lists are empty.
Json sweep_choice(const Json& plan) {
    Json paths = Json::array();
    for (const auto& item : array_of(plan, "sludge_items"))
        paths.push_back(text_of(item, "path"));
    for (const auto& item : array_of(plan, "security_items"))
        paths.push_back(text_of(item, "plist_path"));
    Json processes = Json::array();
    // Optional in the plan; when it is absent no process is selected, even if the plan shows
    // runaways.
    for (const auto& target : optional_array_of(plan, "zombie_targets")) {
        Json one = Json::object();
        one["pid"] = u64_of(target, "pid");
        // A PID can be given to a new process once the old one has ended, so the start time goes
        // with it to tell the two apart. The key changes spelling on the way, from start_ticks to
        // startTicks.
        one["startTicks"] = u64_of(target, "start_ticks");
        processes.push_back(std::move(one));
    }
    Json choice = Json::object();
    choice["paths"] = std::move(paths);
    choice["processes"] = std::move(processes);
    return choice;
}

std::string render_vault_list(const Json& entries, const Style& style) {
    const Json& list = as_array(entries);
    if (list.empty()) return "The vault is empty.\n";
    // Ids are written so they can be pasted back into `kuv vault restore`, and shortened only
    // when leaving out the type and path columns was not enough.
    // The move date is what `kuv vault purge --older-than` goes by.
    const std::vector<Column> columns{
        {"ID", Align::Left, Fit::TruncateMiddle, 0, true},
        {"SIZE", Align::Right, Fit::Fixed, 0},
        {"MOVED", Align::Left, Fit::Fixed, 2},
        {"TYPE", Align::Left, Fit::TruncateEnd, 3},
        {"ORIGINAL PATH", Align::Left, Fit::TruncateMiddle, 1},
    };
    std::vector<std::vector<Cell>> rows;
    std::uint64_t total = 0;
    std::size_t id_width = 0;
    // The manifest keeps insertion order; people want the latest move first.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const Json& entry = *it;
        total += u64_of(entry, "size_bytes");
        // Quoted for the shell before it is measured, so the width compared at the end is that of
        // the text really printed.
        std::string id = shell_word(text_of(entry, "id"));
        id_width = std::max(id_width, display_width(id));
        // The cells follow the order of the columns above. Taking the first ten characters of the
        // timestamp keeps the date of an ISO 8601 value, and a shorter or empty string passes
        // through unharmed.
        rows.push_back({{std::move(id), paint::CYAN},
                        {human_size(u64_of(entry, "size_bytes")), paint::YELLOW},
                        {terminal_safe(text_of(entry, "timestamp").substr(0, 10))},
                        {terminal_safe(text_of(entry, "item_type"))},
                        {display_path(text_of(entry, "original_path"), style)}});
    }
    std::vector<std::size_t> fitted;
    std::string out = render_table(style, columns, rows, "", &fitted);
    out += fmt::format(
        "{}, {} in total. Put one back with: kuv vault restore ID; free the space for good "
        "with: kuv vault purge ID\n",
        count_of(list.size(), "item"), human_size(total));
    // fitted[0] is the width the table gave the ID column. If the longest id needs 36 columns and
    // got 20, the note appears; it depends on ID staying the first column.
    if (fitted[0] < id_width) {
        out +=
            "Ids are shortened to fit; 'kuv vault --json' or a wider terminal shows them whole.\n";
    }
    return out;
}

std::string render_restored(const Json& path, const Style& style) {
    // A reply is either a plain path or an object with details about a unit. The object form falls
    // back on the plain form for its first line.
    if (path.is_object()) {
        std::string out;
        // An override means that no file came back from the vault: the entry was turned off by an
        // extra file, and removing that file turned it on again.
        if (const std::string override = text_of(path, "override"); !override.empty()) {
            out = fmt::format("Turned {} back on for you: removed {}\n",
                              display_path(text_of(path, "restored"), style),
                              display_path(override, style));
        } else {
            out = render_restored(path.value("restored", Json()), style);
        }
        const std::string unit = text_of(path, "unit");
        // Entries without a unit are finished here; what follows concerns running and enabling.
        if (unit.empty()) return out;
        const bool reloaded = path.value("reloaded", false);
        // Three states: true, false, or null for unknown. Only a definite true leads to the advice
        // to start the unit by hand.
        const Json was_running = path.value("was_running", Json());
        if (was_running.is_boolean() && was_running.get<bool>()) {
            out += fmt::format(
                "{} was running before it was moved; it is enabled again{}, not started. To "
                "start it now:\n  {}\n",
                terminal_safe(unit), reloaded ? "" : " from the next login",
                terminal_safe(text_of(path, "start_command")));
        } else if (!reloaded) {
            // Says that the change waits for the next login. A unit that was reloaded and not
            // known to have been running needs no further line.
            out += fmt::format("{} is enabled again from the next login.\n", terminal_safe(unit));
        }
        return out;
    }
    const std::string text = path.is_string() ? path.get<std::string>() : std::string();
    return fmt::format("Restored {}\n", display_path(text, style));
}

std::string render_unit_plan(const Json& plan, const Style& style) {
    const bool manager = plan.value("manager", false);
    std::string out;
    // Collected apart from out, so that the two kinds can be printed under headings of their own
    // whatever order the jobs come in.
    std::string turned_off;
    for (const auto& job : array_of(plan, "jobs")) {
        const std::string unit = text_of(job, "unit");
        const Json running = job.value("running", Json());
        std::string then;
        // The order of the cases matters: without a manager nothing can be stopped now, whatever
        // the job says. An unknown running state falls to the last case, so the plan announces a
        // stop unless the unit is known to be idle.
        if (!manager) {
            then = "takes effect at the next login (no user service manager answers)";
        } else if (running.is_boolean() && !running.get<bool>()) {
            then = "not running now";
        } else {
            then = "the running unit will be asked to stop (systemctl --user stop)";
        }
        // Not the person's to move: said apart, as it is neither moved nor deleted.
        if (const std::string override = text_of(job, "override"); !override.empty()) {
            turned_off += fmt::format(
                "  {}: stays where it is; turned off for you by {} ({}); {}\n",
                display_path(text_of(job, "plist_path"), style), display_path(override, style),
                unit.empty() ? "an entry with Hidden=true" : "a link to /dev/null",
                unit.empty() ? "takes effect at the next login" : then);
            continue;
        }
        // A job with neither an override nor a unit adds no line here.
        if (unit.empty()) continue;
        // Only counts above zero are named: 2 links and 1 folder give "moved with its 2 links and
        // 1 drop-in folder", and no extras give plain "moved".
        std::vector<std::string> pieces;
        if (const auto links = u64_of(job, "links")) pieces.push_back(count_of(links, "link"));
        if (const auto folders = u64_of(job, "folders"))
            pieces.push_back(count_of(folders, "drop-in folder"));
        std::string moved = "moved";
        if (!pieces.empty()) moved += " with its " + fmt::format("{}", fmt::join(pieces, " and "));
        out += fmt::format("  {}: {}; {}\n", terminal_safe(unit), moved, then);
    }
    // The heading is put in front afterwards, once it is known that there are lines for it; with
    // no lines at all the result is empty.
    if (!out.empty()) out = heading(style, "User units:") + out;
    if (!turned_off.empty()) {
        out += heading(style, "Turned off for you (system files, not yours to move):") + turned_off;
    }
    return out;
}

std::string render_active_processes(const Json& processes, const Style& style) {
    const Json& list = as_array(processes);
    if (list.empty()) return "No active process stands out.\n";
    const std::vector<Column> columns{
        {"PID", Align::Right, Fit::Fixed, 0},         {"NAME", Align::Left, Fit::TruncateEnd, 0},
        {"CPU%", Align::Right, Fit::Fixed, 0},        {"MEM", Align::Right, Fit::Fixed, 0},
        {"CATEGORY", Align::Left, Fit::Fixed, 1},     {"CHILDREN", Align::Right, Fit::Fixed, 2},
        {"PARENT", Align::Left, Fit::TruncateEnd, 3},
    };
    std::vector<std::vector<Cell>> rows;
    for (const auto& process : list) {
        // Comparing the JSON value with true is strict: null or a number does not mark the
        // process, where a conversion to bool would throw.
        const bool zombie = field(process, "is_zombie") == true;
        std::string parent = "-";
        // A null parent PID leaves the dash. A PID without a name is printed alone, and with one
        // the cell reads like "412 bash".
        if (field(process, "parent_pid").is_number()) {
            parent = std::to_string(u64_of(process, "parent_pid"));
            if (const auto name = optional_text(process, "parent_name")) {
                // Appended in two steps: GCC 12 at -O3 warns about `" " + std::string&&`
                // (-Wrestrict, GCC bug 105651).
                parent += ' ';
                parent += terminal_safe(*name);
            }
        }
        rows.push_back({{std::to_string(u64_of(process, "pid"))},
                        {terminal_safe(text_of(process, "name")), zombie ? paint::RED : ""},
                        {percent(process, "cpu_percent")},
                        {mb_size(process, "memory_mb")},
                        {terminal_safe(text_of(process, "category")), zombie ? paint::RED : ""},
                        {std::to_string(u64_of(process, "child_count"))},
                        {parent}});
    }
    return render_table(style, columns, rows);
}

std::string render_memory_stats(const Json& stats, const Json& machine, const Style& style) {
    std::string out;
    // The machine's own counters; the statistics' 16 GB total is an assumption, not a fact.
    if (machine.is_object() && u64_of(machine, "total_bytes") > 0) {
        const std::uint64_t total = u64_of(machine, "total_bytes");
        const std::uint64_t available = u64_of(machine, "available_bytes");
        // Yellow when less than a tenth is available: of 1000 bytes, 99 is tight and 100 is not.
        const bool tight = available < total / 10;
        out += fmt::format("Machine            {} used of {} ({} available)\n",
                           paint_text(style, tight ? paint::YELLOW : paint::GREEN,
                                      human_size(u64_of(machine, "used_bytes"))),
                           human_size(total), human_size(available));
        const std::uint64_t swap_total = u64_of(machine, "swap_total_bytes");
        // A swap total of 0 means there is no swap, so it is said in words instead of "0 of 0".
        out += swap_total == 0 ? std::string("Swap               none\n")
                               : fmt::format("Swap               {} used of {}\n",
                                             human_size(u64_of(machine, "swap_used_bytes")),
                                             human_size(swap_total));
    } else {
        out += "Machine            unknown\n";
    }
    // "GB" in the replies is 1024³ bytes; the one size formatter picks the unit.
    const auto used = number_of(stats, "used_gb");
    // The formatter expects megabytes, hence the factor: 1.5 GB becomes 1536 MB.
    out += fmt::format("Resident, summed   {} over all processes\n",
                       used ? human_size_mb(*used * 1024.0) : "?");
    out += fmt::format("kuv itself         {}\n", mb_size(stats, "app_resident_mb"));
    const Json& top = array_of(stats, "top_consumers");
    // Without top consumers the text ends here, so no heading stands above an empty table.
    if (top.empty()) return out;
    out += "\n" + heading(style, "Top consumers");
    const std::vector<Column> columns{
        {"PID", Align::Right, Fit::Fixed, 0},
        {"NAME", Align::Left, Fit::TruncateEnd, 0},
        {"MEM", Align::Right, Fit::Fixed, 0},
        {"CPU%", Align::Right, Fit::Fixed, 1},
    };
    std::vector<std::vector<Cell>> rows;
    for (const auto& item : top) {
        rows.push_back({{std::to_string(u64_of(item, "pid"))},
                        {terminal_safe(text_of(item, "name"))},
                        {mb_size(item, "memory_mb"), paint::YELLOW},
                        {percent(item, "cpu_percent")}});
    }
    return out + render_table(style, columns, rows, "  ");
}

std::string render_inspection(const Json& inspection, const Style& style) {
    const std::uint64_t pid = u64_of(inspection, "pid");
    std::string out =
        heading(style, fmt::format("{} (PID {})", terminal_safe(text_of(inspection, "name")), pid));
    // Writes one labelled line. The indent, the 12-column label and a space make 15 columns, so at
    // width 80 the value gets 65. The value must already be terminal-safe; the path flag only
    // chooses between a cut in the middle and a cut at the end.
    auto row = [&](const char* label, const std::string& value, bool path = false) {
        const std::string key = pad_right(label, 12);
        out += "  " + key + " " + fit_rest(value, 2 + 12 + 1, style, path) + "\n";
    };
    // Null when the path is not known, and then the line is left out rather than shown blank.
    if (const auto exe = optional_text(inspection, "exe_path")) {
        row("Executable", display_path(*exe, style), true);
    }
    if (const auto cwd = optional_text(inspection, "cwd")) {
        row("Working dir", display_path(*cwd, style), true);
    }
    row("Command", terminal_safe(text_of(inspection, "cmd_preview")));
    row("CPU", percent(inspection, "cpu_percent") + "%");
    row("Memory", mb_size(inspection, "memory_mb"));
    row("Running for", human_duration(u64_of(inspection, "run_time_secs")));
    // Three cases: a PID with a name, a PID without one, which is shown as exited, and no PID,
    // which is shown as "none".
    if (field(inspection, "parent_pid").is_number()) {
        std::string parent = std::to_string(u64_of(inspection, "parent_pid"));
        if (const auto name = optional_text(inspection, "parent_name")) {
            parent += " (" + terminal_safe(*name) + ")";
        } else {
            parent += " (exited)";
        }
        row("Parent", parent);
    } else {
        row("Parent", "none");
    }

    const Json& children = array_of(inspection, "child_pids");
    out += "\n" + heading(style, fmt::format("Process tree: {}, {} with PID {}",
                                             count_of(children.size(), "descendant"),
                                             mb_size(inspection, "total_tree_memory_mb"), pid));
    if (!children.empty()) {
        std::string ids;
        for (const auto& child : children) {
            if (!ids.empty()) ids += ' ';
            // The list holds bare numbers, not records, so the one-argument reader is used.
            ids += std::to_string(u64_of(child));
        }
        out += wrap_text(ids, style.width, "  ");
    }

    const Json& caches = array_of(inspection, "associated_caches");
    out += "\n" + heading(style, fmt::format("Caches: {}, {}", count_of(caches.size(), "cache"),
                                             human_size(u64_of(inspection, "total_cache_bytes"))));
    if (!caches.empty()) {
        const std::vector<Column> columns{
            {"SIZE", Align::Right, Fit::Fixed, 0},
            {"LABEL", Align::Left, Fit::TruncateEnd, 1},
            {"PATH", Align::Left, Fit::TruncateMiddle, 0},
        };
        std::vector<std::vector<Cell>> rows;
        for (const auto& cache : caches) {
            std::string path = display_path(text_of(cache, "path"), style);
            // Only an explicit false adds the mark; a null says nothing about whether the path
            // exists.
            if (field(cache, "exists") == false) path += " (missing)";
            rows.push_back({{human_size(u64_of(cache, "size_bytes")), paint::YELLOW},
                            {terminal_safe(text_of(cache, "label"))},
                            {path}});
        }
        out += render_table(style, columns, rows, "  ");
    }

    const Json& advice = array_of(inspection, "recommendations");
    if (!advice.empty()) {
        out += "\n" + heading(style, "Recommendations");
        for (const auto& text : advice) {
            const std::string line =
                wrap_text(terminal_safe(text.is_string() ? text.get<std::string>() : ""),
                          style.width, "    ");
            // Wrapping indents by four spaces. Dropping three of them and writing "  -" in front
            // leaves one space after the dash, so the first line's text starts in the same column
            // as the lines wrapped below it. The indent and the 3 have to change together.
            out += "  -" + line.substr(3);
        }
    }
    return out;
}

std::string render_gui_apps(const Json& apps, const Style& style) {
    const Json& list = as_array(apps);
    if (list.empty()) return "No desktop application found.\n";
    const std::vector<Column> columns{
        {"PID", Align::Right, Fit::Fixed, 0},
        {"APP", Align::Left, Fit::TruncateEnd, 0},
        {"MEM", Align::Right, Fit::Fixed, 0},
        {"CPU%", Align::Right, Fit::Fixed, 2},
        {"EXECUTABLE", Align::Left, Fit::TruncateMiddle, 1},
    };
    std::vector<std::vector<Cell>> rows;
    for (const auto& app : list) {
        // Null for an application whose program file is not known; its cell shows a dash so that
        // the row keeps all five columns.
        const auto exe = optional_text(app, "exe_path");
        rows.push_back({{std::to_string(u64_of(app, "pid"))},
                        {terminal_safe(text_of(app, "display_name")), paint::BOLD},
                        {mb_size(app, "memory_mb")},
                        {percent(app, "cpu_percent")},
                        {exe ? display_path(*exe, style) : "-"}});
    }
    return render_table(style, columns, rows);
}

std::uint64_t count_zombies(const Json& processes) {
    // Both calls to as_array yield the same object, the list itself or the one static empty list,
    // so begin and end belong together.
    return static_cast<std::uint64_t>(
        std::count_if(as_array(processes).begin(), as_array(processes).end(),
                      [](const Json& p) { return field(p, "is_zombie") == true; }));
}

std::string render_chill_plan(const Json& processes, const Style& style) {
    // The marked processes are copied into a list of their own, so the count in the heading and
    // the lines below it describe the same set.
    Json zombies = Json::array();
    for (const auto& process : as_array(processes)) {
        if (field(process, "is_zombie") == true) zombies.push_back(process);
    }
    // An empty string tells the caller that there is nobody to ask.
    if (zombies.empty()) return {};
    return heading(style,
                   fmt::format("Ask {} to close:",
                               count_of(zombies.size(), "runaway process", "runaway processes"))) +
           zombie_lines(zombies, style, false);
}

}  // namespace kuv::cli
