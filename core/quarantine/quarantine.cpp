#include "core/quarantine/quarantine.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include <tuple>

#include "core/quarantine/journal.h"
#include "core/quarantine/move_detail.h"
#include "core/quarantine/vault_lock.h"
#include "core/support/json.h"
#include "core/support/utf8.h"

namespace kuv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view VAULT_OVERLAP_ERROR =
    "Cannot quarantine the vault folder, a folder inside it or a folder that contains it";
constexpr std::string_view HOME_OR_ROOT_ERROR =
    "Cannot quarantine the home folder or a file-system root";

std::string os_message(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// The last named component, as a path's user would name it: "a/b/" and "a/b/." give "b";
// "/", "." and a path ending in ".." have none.
std::string last_component(const fs::path& path) {
    std::string last;
    for (const auto& part : path.relative_path()) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        last = text;
    }
    return last == ".." ? std::string() : last;
}

// True when `inner` is `outer` or lies beneath it (both absolute and normal).
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    // A trailing empty component ("dir/") on the outer path does not count against it.
    return o == outer.end() || (std::next(o) == outer.end() && o->empty());
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto abs = fs::absolute(path, ec);
    if (ec) return path.lexically_normal();
    auto out = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : out;
}

// Where the item really is without following its own last link: its folder resolved, then its
// name, because moving a link moves only the link.
fs::path resolved_item(const fs::path& item, bool is_link) {
    std::error_code ec;
    const auto abs = fs::absolute(item, ec);
    if (ec) return item.lexically_normal();
    const auto name = abs.filename();
    if (!is_link || name.empty() || name == "." || name == "..") return resolved(abs);
    return resolved(abs.parent_path()) / name;
}

Result<void> check_movable(const Vault& vault, const fs::path& item, const EntryInfo& entry) {
    const auto where = resolved_item(item, entry.type == fs::file_type::symlink);
    const auto vault_dir = resolved(vault.dir);
    // Moving a folder that holds the vault would carry the vault into itself.
    if (is_within(where, vault_dir) || is_within(vault_dir, where)) {
        return fail(std::string(VAULT_OVERLAP_ERROR));
    }
    if (where == where.root_path()) return fail(std::string(HOME_OR_ROOT_ERROR));
    const auto& dir = vault.dir;
    if (dir.filename() == "quarantine" && dir.parent_path().filename() == ".kuv") {
        if (where == resolved(dir.parent_path().parent_path())) {
            return fail(std::string(HOME_OR_ROOT_ERROR));
        }
    }
    if (entry.type == fs::file_type::directory) {
        // A mount point is the root of its own file system.
        std::error_code ec;
        const auto parent = entry_info(where.parent_path(), ec);
        if (!ec && parent.id.dev != entry.id.dev) {
            return fail(std::string(HOME_OR_ROOT_ERROR));
        }
    }
    return {};
}

// Sets an unreadable manifest aside under a new name, bytes intact, so that a new list can
// start without hiding the old one's entries for good.
// WORKAROUND(GCC 12, bug 105651): optimised builds report a bogus -Wrestrict overlap in the
// memcpy of std::string::insert that `"literal" + std::string&&` inlines (char_traits.h).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
Result<std::string> set_aside_unreadable(const Vault& vault, const std::string& stamp,
                                         FileOps& ops) {
    for (int n = 1;; ++n) {
        fs::path aside = vault.manifest_path;
        aside += ".unreadable-" + stamp + (n == 1 ? std::string() : "~" + std::to_string(n));
        const auto ec = ops.rename_noreplace(vault.manifest_path, aside);
        if (!ec) return aside.filename().string();
        if (ec != std::errc::file_exists) return fail(ec.message());
    }
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

// An id is taken while anything of an item under it is left: its folder, its record, or the
// journal record and copy of a move that could not be finished or undone yet.
bool taken(const Vault& vault, const std::set<std::string>& listed, const std::string& id) {
    std::error_code ec;
    return listed.contains(id) || fs::exists(fs::symlink_status(vault.dir / id, ec)) ||
           fs::exists(fs::symlink_status(detail::info_path(vault, id), ec)) ||
           fs::exists(fs::symlink_status(detail::journal_path(vault, id), ec)) ||
           fs::exists(fs::symlink_status(detail::partial_copy_path(vault, id), ec));
}

// Names longer than this are shortened in ids, so that an id with its "~N" and its record's
// suffix still fits in one file name.
constexpr std::size_t MAX_ID_BYTES = 200;

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The stamp and the name; a long name keeps its head, cut at a character boundary, and gets a
// hash of the whole name, so two long names that start alike still get distinct ids.
std::string make_base_id(const std::string& stamp, const std::string& name) {
    std::string id = stamp + "_" + name;
    if (id.size() <= MAX_ID_BYTES) return id;
    const std::string tail = fmt::format("-{:016x}", fnv1a(name));
    std::size_t keep = MAX_ID_BYTES - stamp.size() - 1 - tail.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return stamp + "_" + name.substr(0, keep) + tail;
}

fs::path absolute_of(const fs::path& path) {
    std::error_code ec;
    auto abs = fs::absolute(path, ec);
    return ec ? path : abs;
}

// The path made absolute against the working folder, as a person would write it: "." steps
// and a trailing separator dropped, ".." kept (a link above it decides where it leads).
fs::path absolute_as_given(const fs::path& path) {
    const fs::path abs = absolute_of(path);
    fs::path out = abs.root_path();
    for (const auto& part : abs.relative_path()) {
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    return out;
}

constexpr std::string_view TO_EMPTY_ERROR = "The folder to restore into (\"to\") is empty";
constexpr std::string_view TO_RELATIVE_ERROR =
    "The folder to restore into (\"to\") must be an absolute path";
constexpr std::string_view INTO_VAULT_ERROR =
    "Cannot restore into the vault folder or a folder inside it";

// The vault lock, and with it the promise that every operation a dead process left half-done
// has been completed or rolled back.
Result<VaultLock> lock_vault(const Vault& vault, FileOps& ops) {
    auto lock = VaultLock::acquire(vault.dir);
    if (!lock) return lock;
    detail::recover_journal(vault, ops);
    return lock;
}

Result<void> save_or_fail(const Vault& vault, const std::vector<QuarantineEntry>& entries,
                          FileOps& ops) {
    return save_manifest(vault.manifest_path, entries, ops);
}

// The vault's own entries: items under an id, not the manifest, its leftovers or records.
bool is_item_name(const std::string& name) {
    return !name.empty() && name.front() != '.' && !name.starts_with("manifest.json");
}

}  // namespace

Result<QuarantineEntry> quarantine_item(const Vault& vault, const fs::path& item,
                                        std::string_view item_type, const Clock& clock) {
    return quarantine_item(vault, item, item_type, clock, real_file_ops());
}

namespace {

// Moves `item` into the vault; with `judged`, every step reaches it through the judged chain.
Result<QuarantineEntry> quarantine_impl(const Vault& vault, const fs::path& item,
                                        const JudgedItem* judged, std::string_view item_type,
                                        const Clock& clock, FileOps& ops) {
    // The operating system would cut the path at a NUL and act on another file.
    if (item.native().find(fs::path::value_type(0)) != fs::path::string_type::npos) {
        return fail(os_message(EINVAL));
    }
    std::error_code ec;
    if (!fs::exists(item, ec)) {
        if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
        return fail(std::string(TARGET_MISSING_ERROR));
    }
    // The manifest holds text: a name that is not UTF-8 could only be restored under another
    // name, so such an item stays where it is.
    if (!is_valid_utf8(item.string())) return fail(os_message(EILSEQ));

    const TimePoint now = clock.now();
    const std::string stamp = format_compact_utc(now);
    const std::string base_id = make_base_id(stamp, lossy_utf8(last_component(item)));

    const auto found = entry_info(item, ec);
    if (ec) return fail(ec.message());
    if (auto ok = check_movable(vault, item, found); !ok) return fail(ok.error());
    // Measured before the move and outside the lock: a big tree takes a while to walk. The
    // move later refuses if the item or its folder is no longer the one measured here.
    const auto measured =
        judged != nullptr ? detail::measure_judged(*judged) : detail::measure_item(item);
    if (!measured) {
        if (measured.error() == std::errc::no_such_file_or_directory) {
            return fail(std::string(TARGET_MISSING_ERROR));
        }
        return fail(measured.error().message());
    }

    auto lock = lock_vault(vault, ops);
    if (!lock) return fail(lock.error());
    ManifestRead manifest = read_manifest(vault.manifest_path);
    if (manifest.state == ManifestRead::State::Unreadable) {
        if (auto aside = set_aside_unreadable(vault, stamp, ops); !aside) {
            return fail(aside.error());
        }
    }
    std::set<std::string> listed;
    for (const auto& entry : manifest.entries)
        listed.insert(entry.id);
    // The same name twice within one second: the later id gets "~2", "~3", ...
    std::string id = base_id;
    for (int n = 2; taken(vault, listed, id); ++n)
        id = base_id + "~" + std::to_string(n);
    const fs::path destination = vault.dir / id;

    const QuarantineEntry entry{id,
                                path_text(absolute_as_given(item)),
                                path_text(destination),
                                format_rfc3339_utc(now),
                                measured->size,
                                std::string(item_type)};
    detail::JournalRecord record;
    record.op = detail::JournalRecord::Op::Quarantine;
    record.entry = entry;
    record.from = absolute_of(item).string();
    record.from_id = measured->check.item;
    record.to = absolute_of(destination).string();
    record.copy = absolute_of(detail::partial_copy_path(vault, id)).string();
    const auto journal = detail::journal_path(vault, id);
    if (auto written = detail::write_record(journal, record, ops); !written) {
        return fail(written.error());
    }
    // From here on a crash is completed or rolled back by the next access, from the record.
    const auto undo = [&](const std::string& error) -> Result<QuarantineEntry> {
        detail::drop_record(journal);
        return fail(error);
    };

    bool copied = false;
    if (const auto renamed = detail::rename_item(item, destination, &measured->check, ops)) {
        // Only a move across file systems may fall back to copying; any other refusal (a
        // folder into itself, a full disk, a permission, a swapped folder) is the answer.
        // The item or a folder above it gone since it was measured: named as any missing item.
        if (renamed == std::errc::no_such_file_or_directory) {
            return undo(std::string(TARGET_MISSING_ERROR));
        }
        if (renamed != std::errc::cross_device_link) return undo(renamed.message());
        const fs::path copy(record.copy);
        // Once the copy is whole and on the disk, the record says so: from then on a crash
        // puts back whatever already left the source, from that copy.
        const auto before_drain = [&]() -> std::error_code {
            detail::sync_filesystem(vault.dir);
            record.copy_id = detail::file_id(copy);
            if (!detail::write_record(journal, record, ops)) {
                return std::make_error_code(std::errc::io_error);
            }
            return {};
        };
        if (auto moved =
                detail::move_across(item, copy, destination, measured->check, before_drain, ops)) {
            // A copy still there holds files the source could not take back: the record stays
            // and the next access puts them back.
            if (detail::file_id(copy)) return fail(moved.message());
            return undo(moved.message());
        }
        copied = true;
    }

    manifest.entries.push_back(entry);
    if (auto saved = save_or_fail(vault, manifest.entries, ops); !saved) {
        // Without an entry the item could not be restored through the vault: put it back, so
        // a failure really means "not moved". If even that fails, the record stays and the
        // next access lists the item.
        bool back = false;
        if (copied) {
            back = !detail::merge_back(destination, item, ops) &&
                   !detail::remove_item(destination, {}, true, ops);
        } else {
            back = !detail::rename_item(destination, item, nullptr, ops);
        }
        if (back) detail::drop_record(journal);
        return fail(saved.error());
    }
    if (detail::ensure_own_folder(detail::info_dir(vault))) {
        ops.rename_replace(journal, detail::info_path(vault, id));
    }
    return entry;
}

}  // namespace

Result<QuarantineEntry> quarantine_item(const Vault& vault, const fs::path& item,
                                        std::string_view item_type, const Clock& clock,
                                        FileOps& ops) {
    return quarantine_impl(vault, item, nullptr, item_type, clock, ops);
}

namespace {

const char* piece_kind_text(StoredPiece::Kind kind) {
    switch (kind) {
        case StoredPiece::Kind::File:
            return "file";
        case StoredPiece::Kind::Link:
            return "link";
        case StoredPiece::Kind::Folder:
            return "folder";
        case StoredPiece::Kind::Override:
            return "override";
    }
    return "file";
}

Json records_json(const ItemRecords& records) {
    Json pieces = Json::array();
    for (const auto& piece : records.pieces) {
        Json p = Json::object();
        p["name"] = piece.name;
        p["original_path"] = piece.original_path;
        p["kind"] = piece_kind_text(piece.kind);
        p["link_target"] = piece.kind == StoredPiece::Kind::Link || !piece.link_target.empty()
                               ? Json(piece.link_target)
                               : Json(nullptr);
        if (piece.kind == StoredPiece::Kind::Override) p["turned_off"] = piece.turned_off;
        pieces.push_back(std::move(p));
    }
    const auto maybe = [](const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); };
    Json job = Json::object();
    job["unit"] = records.job.unit.empty() ? Json(nullptr) : Json(records.job.unit);
    job["enabled"] = maybe(records.job.enabled);
    job["active"] = maybe(records.job.active);
    Json doc = Json::object();
    doc["pieces"] = std::move(pieces);
    doc["job"] = std::move(job);
    return doc;
}

std::optional<ItemRecords> parse_records(const std::string& text) {
    const Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    const auto pieces = doc.find("pieces");
    if (pieces == doc.end() || !pieces->is_array() || pieces->empty()) return std::nullopt;
    ItemRecords records;
    std::set<std::string> names;
    for (const auto& p : *pieces) {
        if (!p.is_object()) return std::nullopt;
        const auto name = p.find("name");
        const auto original = p.find("original_path");
        const auto kind = p.find("kind");
        if (name == p.end() || !name->is_string() || original == p.end() ||
            !original->is_string() || kind == p.end() || !kind->is_string())
            return std::nullopt;
        StoredPiece piece;
        piece.name = name->get<std::string>();
        piece.original_path = original->get<std::string>();
        const std::string kind_text = kind->get<std::string>();
        if (kind_text == "file") {
            piece.kind = StoredPiece::Kind::File;
        } else if (kind_text == "link") {
            piece.kind = StoredPiece::Kind::Link;
        } else if (kind_text == "folder") {
            piece.kind = StoredPiece::Kind::Folder;
        } else if (kind_text == "override") {
            piece.kind = StoredPiece::Kind::Override;
            const auto turned_off = p.find("turned_off");
            if (turned_off == p.end() || !turned_off->is_string()) return std::nullopt;
            piece.turned_off = turned_off->get<std::string>();
        } else {
            return std::nullopt;
        }
        if (const auto target = p.find("link_target"); target != p.end() && target->is_string())
            piece.link_target = target->get<std::string>();
        // Every piece goes back to an absolute place of its own, named by a plain name here.
        if (!detail::is_valid_piece_name(piece.name) || !names.insert(piece.name).second ||
            !fs::path(piece.original_path).is_absolute() ||
            piece.original_path.find('\0') != std::string::npos)
            return std::nullopt;
        records.pieces.push_back(std::move(piece));
    }
    if (const auto job = doc.find("job"); job != doc.end() && job->is_object()) {
        const auto flag = [&](const char* key) -> std::optional<bool> {
            const auto it = job->find(key);
            if (it == job->end() || !it->is_boolean()) return std::nullopt;
            return it->get<bool>();
        };
        if (const auto unit = job->find("unit"); unit != job->end() && unit->is_string())
            records.job.unit = unit->get<std::string>();
        records.job.enabled = flag("enabled");
        records.job.active = flag("active");
    }
    return records;
}

// A piece of an item before its move: where it is, what it is, and which object it is.
struct PieceToMove {
    fs::path path;
    StoredPiece stored;
    detail::Measured measured;
};

// Moves one piece to the new name `to` inside the gathering folder: a rename, or across file
// systems a copy and then the source's removal, so the source stays whole until its copy is.
std::error_code move_piece_in(const fs::path& from, const fs::path& to,
                              const detail::ItemCheck& check, FileOps& ops) {
    auto ec = detail::rename_item(from, to, &check, ops);
    if (ec != std::errc::cross_device_link) return ec;
    // The copy is built as "<name>.part" and named once the source is empty; a crash between
    // leaves both for the journal to merge back.
    fs::path part = to;
    part += ".part";
    return detail::move_across(
        from, part, to, check, [] { return std::error_code(); }, ops);
}

}  // namespace

Result<QuarantineEntry> quarantine_pieces(const Vault& vault, const JudgedItem& item,
                                          const std::vector<fs::path>& companions,
                                          const JobState& job, std::string_view item_type,
                                          const Clock& clock, FileOps& ops) {
    const fs::path main = item.path();
    if (main.native().find(fs::path::value_type(0)) != fs::path::string_type::npos) {
        return fail(os_message(EINVAL));
    }
    std::error_code ec;
    if (!fs::exists(main, ec)) {
        if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
        return fail(std::string(TARGET_MISSING_ERROR));
    }
    if (!is_valid_utf8(main.string())) return fail(os_message(EILSEQ));
    const TimePoint now = clock.now();
    const std::string stamp = format_compact_utc(now);
    const std::string base_id = make_base_id(stamp, lossy_utf8(last_component(main)));

    // Every piece is looked at and measured now; the moves refuse if one is swapped later.
    std::vector<PieceToMove> pieces;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i <= companions.size(); ++i) {
        const fs::path path = i == 0 ? main : companions[i - 1];
        const auto found = entry_info(path, ec);
        if (ec) {
            // A link removed meanwhile is not missed.
            if (i > 0 && ec == std::errc::no_such_file_or_directory) continue;
            return fail(i == 0 ? std::string(TARGET_MISSING_ERROR) : ec.message());
        }
        if (i > 0 && !is_valid_utf8(path.string())) return fail(os_message(EILSEQ));
        if (auto ok = check_movable(vault, path, found); !ok) return fail(ok.error());
        auto measured = i == 0 && item.has_identity() ? detail::measure_judged(item)
                                                      : detail::measure_item(path);
        if (!measured) {
            if (measured.error() == std::errc::no_such_file_or_directory) {
                if (i > 0) continue;
                return fail(std::string(TARGET_MISSING_ERROR));
            }
            return fail(measured.error().message());
        }
        PieceToMove piece;
        piece.path = path;
        piece.stored.name = fmt::format("{}-{}", i, lossy_utf8(path.filename().string()));
        piece.stored.original_path = path_text(absolute_as_given(path));
        if (found.type == fs::file_type::symlink) {
            piece.stored.kind = StoredPiece::Kind::Link;
            piece.stored.link_target = path_text(fs::read_symlink(path, ec));
        } else if (found.type == fs::file_type::directory) {
            piece.stored.kind = StoredPiece::Kind::Folder;
        }
        piece.measured = std::move(*measured);
        size += piece.measured.size;
        pieces.push_back(std::move(piece));
    }

    auto lock = lock_vault(vault, ops);
    if (!lock) return fail(lock.error());
    ManifestRead manifest = read_manifest(vault.manifest_path);
    if (manifest.state == ManifestRead::State::Unreadable) {
        if (auto aside = set_aside_unreadable(vault, stamp, ops); !aside) {
            return fail(aside.error());
        }
    }
    std::set<std::string> listed;
    for (const auto& entry : manifest.entries)
        listed.insert(entry.id);
    std::string id = base_id;
    for (int n = 2; taken(vault, listed, id); ++n)
        id = base_id + "~" + std::to_string(n);
    const fs::path destination = vault.dir / id;
    const fs::path gathering = detail::partial_copy_path(vault, id);

    QuarantineEntry entry{id,
                          pieces.front().stored.original_path,
                          path_text(destination),
                          format_rfc3339_utc(now),
                          size,
                          std::string(item_type)};
    detail::JournalRecord record;
    record.op = detail::JournalRecord::Op::Quarantine;
    record.entry = entry;
    record.from = absolute_of(main).string();
    record.from_id = pieces.front().measured.check.item;
    record.to = absolute_of(destination).string();
    record.copy = absolute_of(gathering).string();
    ItemRecords stored;
    stored.job = job;
    for (const auto& piece : pieces) {
        record.pieces.push_back({piece.stored.name,
                                 absolute_of(piece.path).string(),
                                 piece.measured.check.item,
                                 {},
                                 {}});
        stored.pieces.push_back(piece.stored);
    }
    const auto journal = detail::journal_path(vault, id);
    if (auto written = detail::write_record(journal, record, ops); !written) {
        return fail(written.error());
    }
    // From here on every failure, and a crash, puts back what was gathered.
    const auto undo = [&](const std::string& error) -> Result<QuarantineEntry> {
        if (detail::put_pieces_back(gathering, record.pieces, ops)) detail::drop_record(journal);
        return fail(error);
    };
    if (fs::create_directory(gathering, ec); ec) return undo(ec.message());
    fs::permissions(gathering, fs::perms::owner_all, ec);
    if (auto written = write_file_atomically(gathering / std::string(ITEM_RECORDS_NAME),
                                             dump_pretty(records_json(stored)), ops);
        !written) {
        return undo(written.error());
    }
    for (const auto& piece : pieces) {
        if (auto moved = move_piece_in(piece.path, gathering / piece.stored.name,
                                       piece.measured.check, ops)) {
            if (moved == std::errc::no_such_file_or_directory && &piece == &pieces.front()) {
                return undo(std::string(TARGET_MISSING_ERROR));
            }
            return undo(fmt::format("{}: {}", piece.stored.original_path, moved.message()));
        }
    }
    detail::sync_filesystem(gathering);
    if (auto placed = ops.rename_noreplace(gathering, destination)) return undo(placed.message());

    manifest.entries.push_back(entry);
    if (auto saved = save_or_fail(vault, manifest.entries, ops); !saved) {
        // Unlisted, the item could not be restored: every piece goes back.
        if (!ops.rename_noreplace(destination, gathering)) return undo(saved.error());
        return fail(saved.error());
    }
    if (detail::ensure_own_folder(detail::info_dir(vault))) {
        ops.rename_replace(journal, detail::info_path(vault, id));
    }
    return entry;
}

std::string hidden_entry_text(const fs::path& turned_off) {
    std::string name = turned_off.stem().string();
    // One line of text: a name cannot start another line or key.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return fmt::format(
        "[Desktop Entry]\n"
        "# Turned off for this user by KUV; restoring it from KUV's vault removes this file.\n"
        "Type=Application\n"
        "Name={}\n"
        "Hidden=true\n",
        lossy_utf8(name));
}

std::string override_changed_text(std::string_view path) {
    return fmt::format(
        "{} was changed after KUV wrote it; it was left as it is (remove it yourself to turn "
        "the entry back on)",
        path);
}

namespace {

// Writes what turns an entry off at the new name `path`: the hidden entry's bytes, or the
// masking link. Never replaces anything there.
std::error_code write_override(const fs::path& path, const UserOverride& override,
                               const std::string& bytes, FileOps& ops) {
    if (override.kind == UserOverride::Kind::HiddenEntry) return ops.write_synced(path, bytes);
    std::error_code ec;
    fs::create_symlink(MASK_TARGET, path, ec);
    return ec;
}

}  // namespace

Result<QuarantineEntry> quarantine_override(const Vault& vault, const fs::path& turned_off,
                                            const UserOverride& override, const JobState& job,
                                            std::string_view item_type, const Clock& clock,
                                            FileOps& ops) {
    const fs::path outside = absolute_as_given(override.path);
    const fs::path system = absolute_as_given(turned_off);
    for (const auto& path : {outside, system}) {
        if (path.native().find(fs::path::value_type(0)) != fs::path::string_type::npos)
            return fail(os_message(EINVAL));
        if (!is_valid_utf8(path.string())) return fail(os_message(EILSEQ));
    }
    if (!outside.has_filename() || !outside.has_parent_path()) return fail(os_message(EINVAL));
    if (!detail::file_id(system)) return fail(std::string(TARGET_MISSING_ERROR));
    if (detail::file_id(outside))
        return fail(fmt::format("{}: {}", outside.string(), os_message(EEXIST)));
    if (is_within(resolved(outside), resolved(vault.dir)))
        return fail(std::string(VAULT_OVERLAP_ERROR));

    const std::string bytes =
        override.kind == UserOverride::Kind::HiddenEntry ? hidden_entry_text(system) : MASK_TARGET;
    const TimePoint now = clock.now();
    const std::string stamp = format_compact_utc(now);
    const std::string base_id = make_base_id(stamp, lossy_utf8(last_component(system)));

    auto lock = lock_vault(vault, ops);
    if (!lock) return fail(lock.error());
    ManifestRead manifest = read_manifest(vault.manifest_path);
    if (manifest.state == ManifestRead::State::Unreadable) {
        if (auto aside = set_aside_unreadable(vault, stamp, ops); !aside) {
            return fail(aside.error());
        }
    }
    std::set<std::string> listed;
    for (const auto& entry : manifest.entries)
        listed.insert(entry.id);
    std::string id = base_id;
    for (int n = 2; taken(vault, listed, id); ++n)
        id = base_id + "~" + std::to_string(n);
    const fs::path destination = vault.dir / id;
    const fs::path gathering = detail::partial_copy_path(vault, id);
    const fs::path built =
        outside.parent_path() / fmt::format(".kuv-override-{:016x}", fnv1a(std::string(id)));

    StoredPiece piece;
    piece.name = "0-" + lossy_utf8(outside.filename().string());
    piece.original_path = path_text(outside);
    piece.kind = StoredPiece::Kind::Override;
    if (override.kind == UserOverride::Kind::MaskLink) piece.link_target = MASK_TARGET;
    piece.turned_off = path_text(system);
    ItemRecords stored;
    stored.pieces.push_back(piece);
    stored.job = job;

    const QuarantineEntry entry{id,
                                piece.turned_off,
                                path_text(destination),
                                format_rfc3339_utc(now),
                                static_cast<std::uint64_t>(bytes.size()),
                                std::string(item_type)};
    detail::JournalRecord record;
    record.op = detail::JournalRecord::Op::Quarantine;
    record.entry = entry;
    record.from = system.string();
    record.to = absolute_of(destination).string();
    record.copy = absolute_of(gathering).string();
    detail::JournalPiece written;
    written.name = piece.name;
    written.outside = outside.string();
    written.copy = built.string();
    written.written = true;
    record.pieces.push_back(written);
    const auto journal = detail::journal_path(vault, id);
    if (auto saved = detail::write_record(journal, record, ops); !saved) return fail(saved.error());
    // From here on every failure, and a crash, takes away what was written.
    const auto undo = [&](const std::string& error) -> Result<QuarantineEntry> {
        auto& w = record.pieces.front();
        bool whole = true;
        if (detail::file_id(built)) whole = !detail::remove_item(built, w.placed, false, ops);
        if (const auto there = detail::file_id(outside); there && w.placed && *there == *w.placed)
            whole = !detail::remove_item(outside, w.placed, false, ops) && whole;
        if (whole && detail::file_id(gathering))
            whole = !detail::remove_item(gathering, {}, true, ops);
        if (whole) detail::drop_record(journal);
        return fail(error);
    };
    std::error_code ec;
    if (fs::create_directory(gathering, ec); ec) return undo(ec.message());
    fs::permissions(gathering, fs::perms::owner_all, ec);
    if (auto saved = write_file_atomically(gathering / std::string(ITEM_RECORDS_NAME),
                                           dump_pretty(records_json(stored)), ops);
        !saved) {
        return undo(saved.error());
    }
    // The vault keeps what was written, to know it again when the override is taken away.
    if (auto kept = write_override(gathering / piece.name, override, bytes, ops))
        return undo(kept.message());
    fs::create_directories(outside.parent_path(), ec);
    if (ec) return undo(fmt::format("{}: {}", outside.parent_path().string(), ec.message()));
    if (auto made = write_override(built, override, bytes, ops))
        return undo(fmt::format("{}: {}", outside.string(), made.message()));
    record.pieces.front().placed = detail::file_id(built);
    if (auto saved = detail::write_record(journal, record, ops); !saved) return undo(saved.error());
    if (auto placed = ops.rename_noreplace(built, outside))
        return undo(fmt::format("{}: {}", outside.string(), placed.message()));
    detail::sync_filesystem(outside.parent_path());
    detail::sync_filesystem(gathering);
    if (auto named = ops.rename_noreplace(gathering, destination)) return undo(named.message());

    manifest.entries.push_back(entry);
    if (auto saved = save_or_fail(vault, manifest.entries, ops); !saved) {
        if (!ops.rename_noreplace(destination, gathering)) return undo(saved.error());
        return fail(saved.error());
    }
    if (detail::ensure_own_folder(detail::info_dir(vault))) {
        ops.rename_replace(journal, detail::info_path(vault, id));
    }
    return entry;
}

std::optional<ItemRecords> read_item_records(const Vault& vault, std::string_view id) {
    if (!detail::is_valid_id(id)) return std::nullopt;
    const fs::path folder = vault.dir / std::string(id);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
    const fs::path file = folder / std::string(ITEM_RECORDS_NAME);
    if (detail::check_own(file, false)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return parse_records(text.str());
}

Result<QuarantineEntry> quarantine_item(const Vault& vault, const JudgedItem& item,
                                        std::string_view item_type, const Clock& clock,
                                        FileOps& ops) {
    if (!item.has_identity())
        return quarantine_impl(vault, item.path(), nullptr, item_type, clock, ops);
    return quarantine_impl(vault, item.path(), &item, item_type, clock, ops);
}

namespace {

constexpr std::string_view PIECES_ONLY_WHERE_THEY_WERE_ERROR =
    "This item is a login entry stored with its links and drop-ins; it can only be restored "
    "where it was";
constexpr std::string_view RECORDS_UNREADABLE_ERROR =
    "The records of this item's pieces cannot be read; nothing was restored";

// An item stored with its pieces: a real folder holding the records file.
bool is_piece_folder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(folder, ec)) &&
           fs::exists(fs::symlink_status(folder / std::string(ITEM_RECORDS_NAME), ec));
}

// Puts every piece of an item stored with its pieces back where it was, each as what it was
// (links as links), or none: a piece whose place is taken refuses the whole restore, naming
// it. Under the vault lock; the manifest is written once every piece is in its place.
Result<std::string> restore_pieces(const Vault& vault, std::vector<QuarantineEntry>& entries,
                                   std::vector<QuarantineEntry>::iterator found, FileOps& ops) {
    const std::string id = found->id;
    const fs::path folder = vault.dir / id;
    const auto records = read_item_records(vault, id);
    if (!records) return fail(std::string(RECORDS_UNREADABLE_ERROR));
    const auto folder_id = detail::file_id(folder);
    detail::JournalRecord record;
    record.op = detail::JournalRecord::Op::Restore;
    record.entry = *found;
    record.from = absolute_of(folder).string();
    record.from_id = folder_id;
    record.to = records->pieces.front().original_path;
    for (std::size_t i = 0; i < records->pieces.size(); ++i) {
        const auto& piece = records->pieces[i];
        const fs::path target(piece.original_path);
        const auto inside_id = detail::file_id(folder / piece.name);
        if (!inside_id) return fail(std::string(VAULT_ITEM_MISSING_ERROR));
        if (is_within(resolved(target), resolved(vault.dir))) {
            return fail(std::string(INTO_VAULT_ERROR));
        }
        if (detail::file_id(target)) {
            // The item's own place keeps the operating system's text; another piece's is named.
            if (i == 0) return fail(os_message(EEXIST));
            return fail(fmt::format("{}: {}", piece.original_path, os_message(EEXIST)));
        }
        record.pieces.push_back({piece.name,
                                 piece.original_path,
                                 inside_id,
                                 (target.parent_path() /
                                  fmt::format(".kuv-restore-{:016x}-{}", fnv1a(std::string(id)), i))
                                     .string(),
                                 {}});
    }
    for (const auto& piece : records->pieces) {
        std::error_code ec;
        fs::create_directories(fs::path(piece.original_path).parent_path(), ec);
        if (ec) return fail(fmt::format("{}: {}", piece.original_path, ec.message()));
    }
    const auto journal = detail::journal_path(vault, id);
    if (auto written = detail::write_record(journal, record, ops); !written) {
        return fail(written.error());
    }
    // Pieces placed so far go back into the item's folder: renamed ones by name, copies removed.
    const auto undo = [&](const std::string& error) -> Result<std::string> {
        bool whole = true;
        for (const auto& piece : record.pieces) {
            const auto there = detail::file_id(piece.outside);
            if (!there) continue;
            std::error_code ec;
            if (piece.placed && *there == *piece.placed) {
                ec = detail::remove_item(piece.outside, piece.placed, false, ops);
            } else if (piece.id && *there == *piece.id) {
                ec = detail::rename_item(piece.outside, folder / piece.name, nullptr, ops);
            }
            whole = whole && !ec;
        }
        if (whole) detail::drop_record(journal);
        return fail(error);
    };
    for (auto& piece : record.pieces) {
        const fs::path inside = folder / piece.name;
        const fs::path target(piece.outside);
        auto renamed = detail::rename_item(inside, target, nullptr, ops);
        if (renamed == std::errc::cross_device_link) {
            // Built beside its place under a name of its own, and named whole.
            const fs::path copy(piece.copy);
            if (auto ec = detail::copy_item(inside, copy, nullptr, /*removable=*/false, ops)) {
                detail::remove_item(copy, {}, true, ops);
                return undo(fmt::format("{}: {}", piece.outside, ec.message()));
            }
            detail::sync_filesystem(copy.parent_path());
            piece.placed = detail::file_id(copy);
            if (auto written = detail::write_record(journal, record, ops); !written) {
                detail::remove_item(copy, {}, true, ops);
                piece.placed.reset();
                return undo(written.error());
            }
            renamed = ops.rename_noreplace(copy, target);
            if (renamed) detail::remove_item(copy, piece.placed, true, ops);
        }
        if (renamed) return undo(fmt::format("{}: {}", piece.outside, renamed.message()));
    }
    entries.erase(found);
    if (auto saved = save_or_fail(vault, entries, ops); !saved) return undo(saved.error());
    // Listed no more: what is left in the folder (the records, copies already placed) goes.
    detail::remove_item(folder, folder_id, /*owned=*/true, ops);
    detail::drop_record(detail::info_path(vault, id));
    detail::drop_record(journal);
    return record.entry.original_path;
}

constexpr std::string_view OVERRIDE_ONLY_WHERE_IT_WAS_ERROR =
    "This item turned an entry off for you; it can only be undone where it was";

// Whether what is at `outside` now is what KUV wrote, kept as `copy` in the vault: the same
// link target, or a regular file with the same bytes.
bool same_as_written(const fs::path& outside, const fs::path& copy) {
    std::error_code ec;
    const auto there = fs::symlink_status(outside, ec);
    const auto kept = fs::symlink_status(copy, ec);
    if (fs::is_symlink(kept)) {
        if (!fs::is_symlink(there)) return false;
        std::error_code a;
        std::error_code b;
        const auto target = fs::read_symlink(outside, a);
        return !a && target == fs::read_symlink(copy, b) && !b;
    }
    if (!fs::is_regular_file(there) || !fs::is_regular_file(kept)) return false;
    const auto read = [](const fs::path& path) -> std::optional<std::string> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const auto a = read(outside);
    return a && a == read(copy);
}

// Takes away an override KUV wrote, while it is still what KUV wrote, and lets the item go.
// The manifest goes first: a crash after it finishes the removal at the next vault access.
Result<std::string> restore_override(const Vault& vault, std::vector<QuarantineEntry>& entries,
                                     std::vector<QuarantineEntry>::iterator found,
                                     const StoredPiece& piece, FileOps& ops) {
    const std::string id = found->id;
    const fs::path folder = vault.dir / id;
    const fs::path outside(piece.original_path);
    const auto folder_id = detail::file_id(folder);
    if (!detail::file_id(folder / piece.name)) return fail(std::string(VAULT_ITEM_MISSING_ERROR));
    const auto outside_id = detail::file_id(outside);
    // Gone already: the entry is on again, and only the vault's record is left to drop.
    if (outside_id && !same_as_written(outside, folder / piece.name))
        return fail(override_changed_text(piece.original_path));
    const QuarantineEntry entry = *found;
    detail::JournalRecord record;
    record.op = detail::JournalRecord::Op::Restore;
    record.entry = entry;
    record.from = absolute_of(folder).string();
    record.from_id = folder_id;
    record.to = entry.original_path;
    detail::JournalPiece written;
    written.name = piece.name;
    written.outside = outside.string();
    written.id = outside_id;
    written.written = true;
    record.pieces.push_back(written);
    const auto journal = detail::journal_path(vault, id);
    if (auto saved = detail::write_record(journal, record, ops); !saved) return fail(saved.error());
    entries.erase(found);
    if (auto saved = save_or_fail(vault, entries, ops); !saved) {
        detail::drop_record(journal);
        return fail(saved.error());
    }
    if (outside_id) {
        if (auto removed = detail::remove_item(outside, outside_id, false, ops)) {
            // Still there: the item is listed again, as it was.
            entries.push_back(entry);
            if (save_or_fail(vault, entries, ops)) detail::drop_record(journal);
            return fail(fmt::format("{}: {}", piece.original_path, removed.message()));
        }
        detail::sync_filesystem(outside.parent_path());
    }
    detail::remove_item(folder, folder_id, /*owned=*/true, ops);
    detail::drop_record(detail::info_path(vault, id));
    detail::drop_record(journal);
    return entry.original_path;
}

}  // namespace

Result<std::string> restore_item(const Vault& vault, std::string_view id) {
    return restore_item(vault, id, real_file_ops());
}

Result<std::string> restore_item(const Vault& vault, std::string_view id, FileOps& ops,
                                 const std::optional<fs::path>& to_folder) {
    // Only a name directly inside the vault folder is an item.
    if (!detail::is_valid_id(id)) return fail(std::string(ID_NOT_FOUND_ERROR));
    if (to_folder) {
        if (to_folder->empty()) return fail(std::string(TO_EMPTY_ERROR));
        if (!to_folder->is_absolute()) return fail(std::string(TO_RELATIVE_ERROR));
        std::error_code ec;
        const auto status = fs::status(*to_folder, ec);
        if (fs::exists(status) && !fs::is_directory(status)) return fail(os_message(ENOTDIR));
    }
    auto lock = lock_vault(vault, ops);
    if (!lock) return fail(lock.error());
    // An unreadable manifest lists nothing and is left exactly as it is.
    auto entries = load_manifest(vault.manifest_path);
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const QuarantineEntry& e) { return e.id == id; });
    if (found == entries.end()) return fail(std::string(ID_NOT_FOUND_ERROR));

    // The item is where its id puts it; the manifest's copy of that path is not followed.
    const fs::path source = vault.dir / std::string(id);
    if (found->item_type == SECURITY_ITEM_TYPE && is_piece_folder(source)) {
        const auto records = read_item_records(vault, id);
        if (records && records->pieces.front().kind == StoredPiece::Kind::Override) {
            if (to_folder) return fail(std::string(OVERRIDE_ONLY_WHERE_IT_WAS_ERROR));
            return restore_override(vault, entries, found, records->pieces.front(), ops);
        }
        if (to_folder) return fail(std::string(PIECES_ONLY_WHERE_THEY_WERE_ERROR));
        return restore_pieces(vault, entries, found, ops);
    }
    fs::path target(found->original_path);
    if (to_folder) {
        const std::string name = last_component(target);
        if (name.empty()) return fail(os_message(EINVAL));
        target = *to_folder / name;
    }
    // What lands in the vault folder is the vault's to clean up, so nothing is restored there.
    if (is_within(resolved(target), resolved(vault.dir))) {
        return fail(std::string(INTO_VAULT_ERROR));
    }
    // The vault copy is looked at without following it: a link whose target has gone is still
    // the item that was moved in.
    const auto source_id = detail::file_id(source);
    if (!source_id) {
        std::error_code ec;
        (void)fs::symlink_status(source, ec);
        if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
            return fail(std::string(VAULT_ITEM_MISSING_ERROR));
        }
        return fail(ec.message());
    }
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(ec.message());
    }
    // Never merge into or replace what is at the original path now.
    if (detail::file_id(target)) return fail(os_message(EEXIST));

    const fs::path target_abs = absolute_of(target);
    detail::JournalRecord record;
    record.op = detail::JournalRecord::Op::Restore;
    record.entry = *found;
    record.from = absolute_of(source).string();
    record.from_id = source_id;
    record.to = target_abs.string();
    record.copy =
        (target_abs.parent_path() / fmt::format(".kuv-restore-{:016x}", fnv1a(std::string(id))))
            .string();
    const auto journal = detail::journal_path(vault, id);
    if (auto written = detail::write_record(journal, record, ops); !written) {
        return fail(written.error());
    }
    const auto undo = [&](const std::string& error) -> Result<std::string> {
        detail::drop_record(journal);
        return fail(error);
    };

    bool copied = false;
    if (const auto renamed = detail::rename_item(source, target, nullptr, ops)) {
        // The item or a folder above it gone since it was measured: named as any missing item.
        if (renamed == std::errc::no_such_file_or_directory) {
            return undo(std::string(TARGET_MISSING_ERROR));
        }
        if (renamed != std::errc::cross_device_link) return undo(renamed.message());
        // Built under a name of its own beside the target and renamed into place whole, so
        // the original path never holds a partial folder.
        const fs::path copy(record.copy);
        if (auto ec = detail::copy_item(source, copy, nullptr, /*removable=*/false, ops)) {
            detail::remove_item(copy, {}, true, ops);
            return undo(ec.message());
        }
        detail::sync_filesystem(copy.parent_path());
        record.copy_id = detail::file_id(copy);
        if (auto written = detail::write_record(journal, record, ops); !written) {
            detail::remove_item(copy, {}, true, ops);
            return undo(written.error());
        }
        if (auto placed = ops.rename_noreplace(copy, target)) {
            detail::remove_item(copy, {}, true, ops);
            return undo(placed.message());
        }
        copied = true;
    }

    const std::string restored = to_folder ? path_text(target) : found->original_path;
    entries.erase(found);
    if (auto saved = save_or_fail(vault, entries, ops); !saved) {
        // The entry is still listed, so the item belongs back in the vault.
        const bool back = copied ? !detail::remove_item(target, record.copy_id, true, ops)
                                 : !detail::rename_item(target, source, nullptr, ops);
        if (back) detail::drop_record(journal);
        return fail(saved.error());
    }
    if (copied) detail::remove_item(source, source_id, /*owned=*/true, ops);
    detail::drop_record(detail::info_path(vault, id));
    detail::drop_record(journal);
    return restored;
}

std::vector<QuarantineEntry> list_vault(const Vault& vault, FileOps& ops) {
    // A live operation holds the lock; its records are not leftovers, so the list is read as
    // it stands (the manifest is only ever replaced whole).
    if (auto lock = VaultLock::try_acquire(vault.dir)) detail::recover_journal(vault, ops);
    return load_manifest(vault.manifest_path);
}

std::vector<PurgeOutcome> purge_items(const Vault& vault, const std::vector<std::string>& ids,
                                      FileOps& ops) {
    std::vector<PurgeOutcome> outcomes;
    auto lock = lock_vault(vault, ops);
    if (!lock) {
        for (const auto& id : ids)
            outcomes.push_back({id, 0, lock.error()});
        return outcomes;
    }
    auto entries = load_manifest(vault.manifest_path);
    std::vector<std::pair<std::size_t, fs::path>> doomed;  // outcome index, journal record
    for (const auto& id : ids) {
        outcomes.push_back({id, 0, {}});
        auto& outcome = outcomes.back();
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const QuarantineEntry& e) { return e.id == id; });
        // Only a name directly inside the vault folder is ever deleted.
        if (found == entries.end() || !detail::is_valid_id(id)) {
            outcome.error = std::string(ID_NOT_FOUND_ERROR);
            continue;
        }
        bool crosses = false;
        const auto bytes = detail::allocated_bytes(vault.dir / id, &crosses);
        if (crosses) {
            // Deleting through it would delete another file system's files.
            outcome.error = make_error_code(detail::VaultErrc::mount_inside).message();
            continue;
        }
        detail::JournalRecord record;
        record.op = detail::JournalRecord::Op::Purge;
        record.entry = *found;
        const auto journal = detail::journal_path(vault, id);
        if (auto written = detail::write_record(journal, record, ops); !written) {
            outcome.error = written.error();
            continue;
        }
        outcome.bytes_freed = bytes;
        entries.erase(found);
        doomed.emplace_back(outcomes.size() - 1, journal);
    }
    if (doomed.empty()) return outcomes;
    // Unlisted first, so an item is never listed while it is half deleted.
    if (auto saved = save_or_fail(vault, entries, ops); !saved) {
        for (const auto& [index, journal] : doomed) {
            detail::drop_record(journal);
            outcomes[index].bytes_freed = 0;
            outcomes[index].error = saved.error();
        }
        return outcomes;
    }
    for (const auto& [index, journal] : doomed) {
        auto& outcome = outcomes[index];
        const fs::path item = vault.dir / outcome.id;
        if (auto removed = detail::remove_item(item, {}, /*owned=*/true, ops)) {
            // What is left stays unlisted until a later access finishes the deletion.
            outcome.bytes_freed -= std::min(outcome.bytes_freed, detail::allocated_bytes(item));
            outcome.error = removed.message();
            continue;
        }
        detail::drop_record(detail::info_path(vault, outcome.id));
        detail::drop_record(journal);
    }
    return outcomes;
}

VaultStatus vault_status(const Vault& vault, FileOps& ops) {
    VaultStatus status;
    if (auto lock = VaultLock::try_acquire(vault.dir)) detail::recover_journal(vault, ops);
    const ManifestRead manifest = read_manifest(vault.manifest_path);
    status.manifest = manifest.state;
    status.problem = manifest.problem;
    std::set<std::string> listed;
    for (const auto& entry : manifest.entries) {
        listed.insert(entry.id);
        status.size_bytes += entry.size_bytes;
    }
    status.listed = manifest.entries.size();
    std::error_code ec;
    for (fs::directory_iterator it(vault.dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("manifest.json.unreadable-")) status.set_aside.push_back(name);
        if (is_item_name(name) && !listed.contains(name)) ++status.unlisted;
    }
    std::sort(status.set_aside.begin(), status.set_aside.end());
    return status;
}

Result<RecoverOutcome> recover_vault(const Vault& vault, const Clock& clock, FileOps& ops) {
    auto lock = lock_vault(vault, ops);
    if (!lock) return fail(lock.error());
    RecoverOutcome outcome;
    if (std::error_code ec; fs::exists(fs::symlink_status(detail::info_dir(vault), ec))) {
        if (auto own = detail::ensure_own_folder(detail::info_dir(vault)); !own) {
            return fail(own.error());
        }
    }
    ManifestRead manifest = read_manifest(vault.manifest_path);
    if (manifest.state == ManifestRead::State::Unreadable) {
        const std::string stamp = format_compact_utc(clock.now());
        auto aside = set_aside_unreadable(vault, stamp, ops);
        if (!aside) return fail(aside.error());
        outcome.set_aside = *aside;
    }
    std::set<std::string> listed;
    for (const auto& entry : manifest.entries)
        listed.insert(entry.id);
    std::vector<QuarantineEntry> found;
    std::error_code ec;
    for (fs::directory_iterator it(vault.dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_item_name(name) || listed.contains(name)) continue;
        const auto record = detail::read_record(detail::info_path(vault, name));
        if (!record || record->entry.id != name) {
            ++outcome.unknown;
            continue;
        }
        found.push_back(record->entry);
    }
    if (ec) return fail(ec.message());
    // Oldest first, as they were moved in.
    std::sort(found.begin(), found.end(), [](const QuarantineEntry& a, const QuarantineEntry& b) {
        return std::tie(a.timestamp, a.id) < std::tie(b.timestamp, b.id);
    });
    outcome.relisted = found.size();
    if (found.empty() && manifest.state != ManifestRead::State::Unreadable) return outcome;
    manifest.entries.insert(manifest.entries.end(), found.begin(), found.end());
    if (auto saved = save_or_fail(vault, manifest.entries, ops); !saved) {
        return fail(saved.error());
    }
    return outcome;
}

Result<std::uint64_t> item_size(const std::filesystem::path& path) {
    auto measured = detail::measure_item(path);
    if (!measured) return fail(measured.error().message());
    return measured->size;
}

}  // namespace kuv
