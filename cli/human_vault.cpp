// `kuv vault` and its subcommands: list, restore (--to), purge, recover.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "cli/human_commands.h"
#include "cli/renderers.h"
#include "cli/vault_text.h"

namespace kuv::cli {

namespace {

// Turns the vault commands' JSON replies into terminal text and exit codes. The HumanCommands
// methods read options from shared members, send commands with call(), then hand the reply to
// print_json() or build text for print(). Restore and purge fetch the vault list first, because
// resolve_vault_id() needs it to turn a typed prefix into a full id, and purge also picks entries
// from it by age. The small readers below give 0 or an empty string for a missing or wrongly typed
// field, so one odd record does not stop the rendering.
std::uint64_t u64_in(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// True for an empty string as well, which is how `--to ''` is caught. Taking each byte as unsigned
// char keeps isspace defined for non-ASCII bytes.
bool is_blank_text(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

std::string text_in(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The seconds since the epoch of a vault timestamp ("2025-01-31T09:15:02+00:00", always UTC).
std::optional<std::int64_t> epoch_of(const std::string& timestamp) {
    std::tm tm{};
    // Reading stops after the seconds, so the offset at the end is ignored; the result is right
    // only while timestamps are in UTC.
    if (std::sscanf(timestamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0, so 2025-01 is stored as 125 and 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
#ifdef _WIN32
    return static_cast<std::int64_t>(::_mkgmtime(&tm));
#else
    // Reads the fields as UTC. mktime would apply the machine's own time zone and shift every age
    // by its offset.
    return static_cast<std::int64_t>(::timegm(&tm));
#endif
}

}  // namespace

// Converts a whole number and a one-letter unit to seconds: "30d" gives 30 * 86400 = 2592000,
// "12h" gives 43200. Signs, spaces, fractions and a missing unit give nothing. "0d" is valid and
// yields 0, which vault_purge keeps apart from no age at all.
std::optional<std::int64_t> parse_age(std::string_view text) {
    // Needs at least one digit and the unit; this also keeps back() from being called on empty
    // text.
    if (text.size() < 2) return std::nullopt;
    std::int64_t unit = 0;
    switch (text.back()) {
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        case 'w':
            unit = 7 * 86400;
            break;
        default:
            return std::nullopt;
    }
    std::int64_t n = 0;
    for (const char c : text.substr(0, text.size() - 1)) {
        // The limit is tested before the next digit is added, so n can reach at most 10000009.
        // Even in weeks that is about 6.05e12 seconds, far inside 64 bits.
        if (c < '0' || c > '9' || n > 1000000) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n * unit;
}

// Returns an empty string when there is nothing to report, so vault_list can append it without a
// check.
std::string render_vault_health(const Json& status, const Style& style) {
    std::string out;
    const std::string manifest = text_in(status, "manifest");
    if (manifest == "unreadable") {
        out += paint_text(style, paint::RED,
                          fmt::format("The vault's manifest could not be read ({}), so the "
                                      "list above is not the vault's content.",
                                      text_in(status, "problem"))) +
               "\n";
    }
    const auto set_aside = status.find("set_aside");
    if (set_aside != status.end() && set_aside->is_array() && !set_aside->empty()) {
        // Only the last name in the array is shown and the rest are counted: three names print as
        // the last one "and 2 more".
        out += fmt::format(
            "Unreadable manifests were set aside in the vault folder: {}.\n",
            terminal_safe(set_aside->back().get<std::string>()) +
                (set_aside->size() > 1 ? fmt::format(" and {} more", set_aside->size() - 1)
                                       : std::string()));
    }
    if (const auto unlisted = u64_in(status, "unlisted"); unlisted > 0) {
        out += fmt::format(
            "{} in the vault folder {} not listed. 'kuv vault recover' lists them again.\n",
            count_of(unlisted, "item"), unlisted == 1 ? "is" : "are");
    }
    return out;
}

std::string render_purge_plan(const std::vector<Json>& entries, const Style& style) {
    // Summed in a pass of its own because the heading with the total comes before the item lines.
    // An entry without a usable size counts as 0.
    std::uint64_t total = 0;
    for (const auto& entry : entries)
        total += u64_in(entry, "size_bytes");
    std::string out = paint_text(style, paint::BOLD,
                                 fmt::format("Delete {} ({}) from the vault for good:",
                                             count_of(entries.size(), "item"), human_size(total))) +
                      "\n";
    for (const auto& entry : entries) {
        out +=
            fmt::format("  {}  {}  {}\n",
                        paint_text(style, paint::YELLOW, human_size(u64_in(entry, "size_bytes"))),
                        paint_text(style, paint::CYAN, terminal_safe(text_in(entry, "id"))),
                        terminal_safe(shorten_home(text_in(entry, "original_path"), style.home)));
    }
    return out;
}

// Reports both halves of a purge reply: the deleted items as a count, the failed ones by id and
// error. The exit code for failures is worked out separately in vault_purge.
std::string render_purged(const Json& reply, const Style& style) {
    const auto purged = reply.find("purged");
    const std::size_t count = purged != reply.end() && purged->is_array() ? purged->size() : 0;
    std::string out =
        fmt::format("Deleted {} for good, freeing {}.\n", count_of(count, "item"),
                    paint_text(style, paint::GREEN, human_size(u64_in(reply, "bytes_freed"))));
    const auto failed = reply.find("failed");
    if (failed != reply.end() && failed->is_array()) {
        for (const auto& item : *failed) {
            out += fmt::format("Not deleted: {}: {}\n", terminal_safe(text_in(item, "id")),
                               terminal_safe(text_in(item, "error")));
        }
    }
    return out;
}

// Finds the one vault id that equals `typed` or begins with it. An exact match wins at once, even
// if longer ids share it: with "ab" and "abc" listed, "ab" resolves to itself while "a" is
// ambiguous. The error text has already been through terminal_safe, so callers can print it
// directly.
Result<std::string> resolve_vault_id(const Json& entries, const std::string& typed) {
    // An empty string is a prefix of every id, so without this it would select the only item of a
    // one-item vault.
    if (typed.empty()) return fail(std::string("an empty id names no vault item"));
    std::vector<std::string> begun;
    for (const auto& entry : entries) {
        const std::string id = text_in(entry, "id");
        if (id == typed) return id;
        if (id.compare(0, typed.size(), typed) == 0) begun.push_back(id);
    }
    if (begun.size() == 1) return begun.front();
    const std::string shown = terminal_safe(typed);
    if (begun.empty()) return fail(fmt::format("no vault item has the id '{}'", shown));
    // Sorted so the message does not depend on the list's order; the first three ids are shown and
    // an ellipsis stands for the rest.
    std::sort(begun.begin(), begun.end());
    std::string some;
    for (std::size_t i = 0; i < begun.size() && i < 3; ++i)
        some += (i ? ", " : "") + terminal_safe(begun[i]);
    if (begun.size() > 3) some += ", …";
    return fail(fmt::format("'{}' is ambiguous: {} vault ids begin with it ({})", shown,
                            begun.size(), some));
}

std::string restore_conflict_text(const std::string& target) {
    return fmt::format(
        "{} already exists; move it away or restore to another folder "
        "(kuv vault restore ID --to DIR)",
        terminal_safe(target));
}

// Reads the list, then the vault's status. A failed status call only drops the health notes, while
// an unreadable manifest makes the exit code 1 even though the list call succeeded.
int HumanCommands::vault_list() {
    const auto result = call("kuv_quarantine_list", Json::object(), "Reading the vault");
    if (!result) return json_ ? print_json(result) : reject(result.error());
    const auto status = call("kuv_vault_status", Json::object(), "");
    // True only when `status` holds a reply, which is why the branch below can dereference it
    // unchecked.
    const bool unreadable = status && text_in(status->json(), "manifest") == "unreadable";
    if (json_) {
        // stdout stays the list as the command gives it; what it hides is said beside it.
        const int printed = print_json(result);
        if (!unreadable) return printed;
        std::fputs(render_vault_health(status->json(), Style{}).c_str(), stderr);
        return 1;
    }
    std::string text;
    // An empty list is left out when the manifest is unreadable, since it would look like an empty
    // vault; entries that did arrive are still shown.
    if (!(unreadable && result->json().empty())) text = render_vault_list(result->json(), style_);
    if (status) text += render_vault_health(status->json(), style_);
    // A list that is not the vault's content is a failure to list it.
    return print(text) != 0 || unreadable ? 1 : 0;
}

int HumanCommands::vault_restore() {
    // An empty to_dir_ adds no "to" argument further down, so without this check `--to ''` would
    // act as if --to had not been given.
    if (to_option_ != nullptr && to_option_->count() > 0 && is_blank_text(to_dir_)) {
        std::fputs("kuv vault restore: --to needs a folder\n", stderr);
        return 2;
    }
    if (!to_dir_.empty()) {
        // With an error code the lookup does not throw. A path that cannot be examined does not
        // count as existing, so it passes here and is left to the restore command.
        std::error_code ec;
        const auto status = std::filesystem::status(to_dir_, ec);
        // A folder that does not exist yet is made by the restore; a file is in the way.
        const char* why = std::filesystem::exists(status) && !std::filesystem::is_directory(status)
                              ? "is not a folder"
                              : nullptr;
        if (why != nullptr) {
            std::fprintf(stderr, "kuv vault restore: --to %s %s\n", terminal_safe(to_dir_).c_str(),
                         why);
            return 1;
        }
    }
    std::string id = id_;
    // A short id is taken as git takes a short hash; without a readable list the id goes as typed.
    if (const auto list = call("kuv_quarantine_list", Json::object(), "Reading the vault"); list) {
        const auto resolved = resolve_vault_id(list->json(), id_);
        // With --json an id that names no item goes as typed, so the command's own error is
        // what is printed, exactly as 'kuv call' prints it.
        if (!resolved && !json_) return reject(resolved.error());
        if (resolved) id = *resolved;
    }
    Json args{{"id", id}};
    // The folder is named from where the person stands; the command takes absolute paths only.
    if (!to_dir_.empty()) {
        std::error_code ec;
        const auto abs = std::filesystem::absolute(to_dir_, ec);
        // If no absolute path can be formed, the folder is sent as typed.
        args["to"] = ec ? to_dir_ : abs.string();
    }
    // The person also learns whether a restored unit ran before; --json keeps the plain reply.
    if (!json_) args["details"] = true;
    const auto result = call("kuv_quarantine_restore", args, "Restoring");
    if (json_) return print_json(result);
    if (!result) {
        // Another piece of a login job (a link, its drop-in folder) is in the way.
        if (result.error().ends_with(": File exists")) {
            // The 13 characters cut off are ": File exists", so "/a/b: File exists" leaves "/a/b".
            return reject(fmt::format(
                "{} already exists; move it away and restore again (nothing was restored)",
                terminal_safe(result.error().substr(0, result.error().size() - 13))));
        }
        if (result.error() != "File exists") return reject(result.error());
        // Name what is in the way, and the way around it.
        std::string target;
        // The bare error carries no path, so the item's original path is looked up in the list by
        // its resolved id.
        if (const auto list = call("kuv_quarantine_list", Json::object(), ""); list) {
            for (const auto& entry : list->json()) {
                if (text_in(entry, "id") == id) target = text_in(entry, "original_path");
            }
        }
        if (!to_dir_.empty() && !target.empty()) {
            // With --to, the obstacle is the original file name inside that folder: /home/u/a.conf
            // restored to /tmp/x conflicts at /tmp/x/a.conf.
            target = (std::filesystem::path(to_dir_) / std::filesystem::path(target).filename())
                         .string();
        }
        if (target.empty()) return reject(result.error());
        return reject(restore_conflict_text(target));
    }
    return print(render_restored(result->json(), style_));
}

// Deletes the items that are named or old enough; the two conditions add up rather than narrow
// each other. The order matters: options are checked first, then whether asking is possible, then
// all ids, and only after the plan and the confirmation is anything deleted.
int HumanCommands::vault_purge() {
    std::optional<std::int64_t> age;
    if (!older_than_.empty()) {
        age = parse_age(older_than_);
        if (!age) {
            std::fprintf(stderr,
                         "kuv vault purge: --older-than takes a number and a unit, like 30d, "
                         "12h or 2w\n");
            return 2;
        }
    }
    if (ids_.empty() && !age) {
        std::fputs("kuv vault purge: name the items (IDs) or pass --older-than\n", stderr);
        return 2;
    }
    if (!may_ask_or_proceed("vault purge")) return 2;
    const auto list = call("kuv_quarantine_list", Json::object(), "Reading the vault");
    if (!list) return reject(list.error());
    // Taken once, in the same unit as epoch_of, so all entries are measured against one moment.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // Every id is checked before anything goes: one that names no item, or several, stops the
    // whole purge.
    std::vector<std::string> named;
    bool refused = false;
    // Continues past a bad id so that each one is reported in a single run.
    for (const auto& typed : ids_) {
        const auto resolved = resolve_vault_id(list->json(), typed);
        if (resolved) {
            named.push_back(*resolved);
        } else {
            std::fprintf(stderr, "kuv vault purge: %s\n", resolved.error().c_str());
            refused = true;
        }
    }
    if (refused) {
        std::fputs("kuv vault purge: nothing was deleted\n", stderr);
        return 1;
    }
    std::vector<Json> chosen;
    Json ids = Json::array();
    // Walking the list instead of the typed ids means an entry that is named twice, or both named
    // and old, is chosen once.
    for (const auto& entry : list->json()) {
        const std::string id = text_in(entry, "id");
        bool pick = std::find(named.begin(), named.end(), id) != named.end();
        if (!pick && age) {
            const auto at = epoch_of(text_in(entry, "timestamp"));
            // The limit is inclusive: with 1d, an entry exactly 86400 seconds old is picked. An
            // entry whose timestamp cannot be parsed is not picked by age.
            pick = at && now - *at >= *age;
        }
        if (pick) {
            chosen.push_back(entry);
            ids.push_back(id);
        }
    }
    // Reached only with --older-than, because resolved ids come from this same list and would have
    // been chosen.
    if (chosen.empty()) return print("Nothing in the vault is that old.\n");
    if (!yes_) {
        // If the plan could not be printed, stop here rather than ask about items the person has
        // not seen.
        if (print(render_purge_plan(chosen, style_)) != 0) return 1;
        if (!confirmed("Delete them permanently? They cannot be restored afterwards.")) return 1;
    }
    // Sends the chosen ids, not the age, so an item that passes the age limit while the question
    // is open is not deleted along with them.
    const auto result = call("kuv_quarantine_purge", Json{{"ids", ids}}, "Deleting");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    const int printed = print(render_purged(result->json(), style_));
    const auto failed = result->json().find("failed");
    // The command can succeed while single items fail; any failed item still makes the exit code
    // 1.
    return printed != 0 || (failed != result->json().end() && !failed->empty()) ? 1 : 0;
}

// Reports what was relisted and what could not be. Items of unknown origin are only mentioned: the
// exit code depends on the call and on printing, not on them.
int HumanCommands::vault_recover() {
    const auto result = call("kuv_vault_recover", Json::object(), "Recovering the vault list");
    if (json_) return print_json(result);
    if (!result) return reject(result.error());
    std::string text;
    if (const std::string aside = text_in(result->json(), "set_aside"); !aside.empty()) {
        text += fmt::format("The unreadable manifest was set aside as {}.\n", terminal_safe(aside));
    }
    text += fmt::format("Listed {} again.\n", count_of(u64_in(result->json(), "relisted"), "item"));
    if (const auto unknown = u64_in(result->json(), "unknown"); unknown > 0) {
        text += fmt::format(
            "{} in the vault folder could not be listed: no record says where {} "
            "came from.\n",
            count_of(unknown, "item"), unknown == 1 ? "it" : "they");
    }
    return print(text);
}

}  // namespace kuv::cli
