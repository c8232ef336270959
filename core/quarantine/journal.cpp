#include "core/quarantine/journal.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "core/quarantine/quarantine.h"
#include "core/support/json.h"

namespace kuv::detail {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view RECORD_SUFFIX = ".json";

const char* op_name(JournalRecord::Op op) {
    switch (op) {
        case JournalRecord::Op::Quarantine:
            return "quarantine";
        case JournalRecord::Op::Restore:
            return "restore";
        case JournalRecord::Op::Purge:
            return "purge";
    }
    return "";
}

Json id_json(const std::optional<FileId>& id) {
    if (!id) return nullptr;
    return Json::array({id->dev, id->ino});
}

std::optional<FileId> id_from(const Json& value) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned() ||
        !value[1].is_number_unsigned()) {
        return std::nullopt;
    }
    return FileId{value[0].get<std::uint64_t>(), value[1].get<std::uint64_t>()};
}

std::string text_of(const Json& doc, const char* key) {
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string not_own_text(const fs::path& path) {
    return fmt::format(
        "{} in the vault is a link, not a folder or file of its own, or belongs to "
        "another user; KUV does not use it",
        path.filename().string());
}

// A record is read only from a regular file of the caller's own, in a folder of its own.
bool own_record(const fs::path& path) {
    return !check_own(path.parent_path(), true) && !check_own(path, false);
}

// Where each kind of record may point: its item's own name in the vault, the copy beside it,
// and for a restore a hidden copy beside the destination. Anything else was not written here.
bool plausible(const Vault& vault, const JournalRecord& record) {
    const auto& id = record.entry.id;
    if (!is_valid_id(id)) return false;
    const auto abs = [](const fs::path& p) {
        std::error_code ec;
        auto out = fs::absolute(p, ec);
        return ec ? p : out;
    };
    const std::string item = abs(vault.dir / id).string();
    for (const auto& piece : record.pieces) {
        if (!is_valid_piece_name(piece.name) || !fs::path(piece.outside).is_absolute())
            return false;
        const std::string_view prefix = piece.written ? ".kuv-override-" : ".kuv-restore-";
        if (!piece.copy.empty() &&
            (fs::path(piece.copy).parent_path() != fs::path(piece.outside).parent_path() ||
             !fs::path(piece.copy).filename().string().starts_with(prefix)))
            return false;
    }
    if (!record.pieces.empty() && record.op == JournalRecord::Op::Quarantine &&
        record.copy != abs(partial_copy_path(vault, id)).string())
        return false;
    switch (record.op) {
        case JournalRecord::Op::Quarantine:
            return record.to == item && (record.copy.empty() ||
                                         record.copy == abs(partial_copy_path(vault, id)).string());
        case JournalRecord::Op::Restore: {
            if (record.from != item) return false;
            if (record.copy.empty()) return true;
            const fs::path copy(record.copy);
            return copy.parent_path() == fs::path(record.to).parent_path() &&
                   copy.filename().string().starts_with(".kuv-restore-");
        }
        case JournalRecord::Op::Purge:
            return true;
    }
    return false;
}

bool is_listed(const std::vector<QuarantineEntry>& entries, std::string_view id) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const QuarantineEntry& e) { return e.id == id; });
}

bool erase_entry(std::vector<QuarantineEntry>& entries, std::string_view id) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const QuarantineEntry& e) { return e.id == id; });
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
}

class VaultCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "vault"; }
    std::string message(int code) const override {
        switch (static_cast<VaultErrc>(code)) {
            case VaultErrc::changed:
                return "Changed since it was judged, not moved";
            case VaultErrc::special_file:
                return "A named pipe, socket, device or junction cannot be copied to another "
                       "file system";
            case VaultErrc::mount_inside:
                return "Another file system is mounted inside it";
            case VaultErrc::not_own:
                return "A vault record or its folder is a link or belongs to another user";
            case VaultErrc::still_written:
                return "It kept changing while it was being moved to another file system; "
                       "nothing was moved";
        }
        return "Vault error";
    }
};

// An operation on an item moved with its pieces, left by a process that died: a move into the
// vault is complete once the gathered folder took the id's name, and is otherwise undone; a
// restore is complete once the manifest no longer lists the item, and is otherwise undone.
// False when something must wait for a later look.
// An override KUV wrote in the user's folder, left half-done: turning off is complete once the
// item took its id's name and is otherwise undone (what was written goes); a restore is
// complete once the manifest no longer lists the item (the override goes, if it is still the
// one that was checked) and otherwise nothing happened.
bool recover_override(const Vault& vault, const JournalRecord& record, ManifestRead& manifest,
                      bool editable, bool& changed, FileOps& ops) {
    const std::string& id = record.entry.id;
    bool whole = true;
    if (record.op == JournalRecord::Op::Quarantine) {
        if (file_id(record.to)) {
            if (editable && !is_listed(manifest.entries, id)) {
                manifest.entries.push_back(record.entry);
                changed = true;
            }
            return true;
        }
        for (const auto& piece : record.pieces) {
            if (!piece.written) continue;
            if (!piece.copy.empty() && file_id(piece.copy))
                whole = !remove_item(piece.copy, {}, false, ops) && whole;
            const auto there = file_id(piece.outside);
            if (there && piece.placed && *there == *piece.placed)
                whole = !remove_item(piece.outside, piece.placed, false, ops) && whole;
        }
        if (whole && file_id(record.copy)) whole = !remove_item(record.copy, {}, true, ops);
        return whole;
    }
    if (record.op == JournalRecord::Op::Purge) return false;
    if (is_listed(manifest.entries, id)) return true;
    if (!editable) return false;
    for (const auto& piece : record.pieces) {
        const auto there = file_id(piece.outside);
        if (piece.written && there && piece.id && *there == *piece.id)
            whole = !remove_item(piece.outside, piece.id, false, ops) && whole;
    }
    remove_item(record.from, record.from_id, true, ops);
    drop_record(info_path(vault, id));
    return whole;
}

bool recover_pieces(const Vault& vault, const JournalRecord& record, ManifestRead& manifest,
                    bool editable, bool& changed, FileOps& ops) {
    const std::string& id = record.entry.id;
    if (std::any_of(record.pieces.begin(), record.pieces.end(),
                    [](const JournalPiece& piece) { return piece.written; }))
        return recover_override(vault, record, manifest, editable, changed, ops);
    if (record.op == JournalRecord::Op::Quarantine) {
        if (file_id(record.to)) {
            if (editable && !is_listed(manifest.entries, id)) {
                manifest.entries.push_back(record.entry);
                changed = true;
            }
            return true;
        }
        if (!file_id(record.copy)) return true;
        return put_pieces_back(record.copy, record.pieces, ops);
    }
    if (record.op == JournalRecord::Op::Purge) return false;
    // A restore: the manifest decides, as it is written after every piece is in its place.
    const fs::path folder(record.from);
    if (!is_listed(manifest.entries, id)) {
        if (!editable) return false;
        for (const auto& piece : record.pieces)
            if (!piece.copy.empty()) remove_item(piece.copy, {}, true, ops);
        remove_item(folder, record.from_id, true, ops);
        drop_record(info_path(vault, id));
        return true;
    }
    bool whole = true;
    for (const auto& piece : record.pieces) {
        if (!piece.copy.empty()) remove_item(piece.copy, {}, true, ops);
        const auto there = file_id(piece.outside);
        if (!there) continue;
        std::error_code ec;
        if (piece.placed && *there == *piece.placed) {
            ec = remove_item(piece.outside, piece.placed, false, ops);
        } else if (piece.id && *there == *piece.id && !file_id(folder / piece.name)) {
            ec = rename_item(piece.outside, folder / piece.name, nullptr, ops);
        }
        whole = whole && !ec;
    }
    return whole;
}

}  // namespace

bool is_valid_piece_name(std::string_view name) {
    return is_valid_id(name) && name != ITEM_RECORDS_NAME;
}

bool put_pieces_back(const fs::path& folder, const std::vector<JournalPiece>& pieces,
                     FileOps& ops) {
    bool whole = true;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        const fs::path inside = folder / it->name;
        const fs::path outside(it->outside);
        std::error_code ec;
        // A copy across file systems cut short: whatever already left the source goes back.
        fs::path part = inside;
        part += ".part";
        if (const auto part_id = file_id(part)) {
            ec = merge_back(part, outside, ops);
            if (!ec) ec = remove_item(part, part_id, true, ops);
            whole = whole && !ec;
        }
        const auto inside_id = file_id(inside);
        if (!inside_id) continue;  // never moved, or back already
        if (!file_id(outside)) {
            ec = rename_item(inside, outside, nullptr, ops);
            if (ec == std::errc::cross_device_link) {
                // Built beside the source under a name of its own, then named: the source's
                // place never holds half a piece.
                const fs::path copy = outside.parent_path() / (".kuv-back-" + it->name);
                remove_item(copy, {}, true, ops);
                ec = copy_item(inside, copy, nullptr, /*removable=*/false, ops);
                if (!ec) ec = ops.rename_noreplace(copy, outside);
                if (ec) remove_item(copy, {}, true, ops);
            }
            if (!ec && file_id(inside)) ec = remove_item(inside, inside_id, true, ops);
        } else if (fs::is_directory(fs::symlink_status(inside, ec))) {
            // A folder copied across file systems whose source was being emptied.
            ec = merge_back(inside, outside, ops);
            if (!ec) ec = remove_item(inside, inside_id, true, ops);
        } else {
            // The source is whole: its copy is not needed.
            ec = remove_item(inside, inside_id, true, ops);
        }
        whole = whole && !ec;
    }
    if (!whole) return false;
    return !remove_item(folder, {}, true, ops);
}

bool is_valid_id(std::string_view id) {
    return !id.empty() && id.front() != '.' &&
           id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           !id.starts_with("manifest.json");
}

Result<void> ensure_own_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directory(dir, ec);
    if (ec && ec != std::errc::file_exists) return fail(ec.message());
    if (check_own(dir, true)) return fail(not_own_text(dir));
    return {};
}

const std::error_category& vault_category() {
    static const VaultCategory category;
    return category;
}

fs::path journal_dir(const Vault& vault) {
    return vault.dir / ".journal";
}

fs::path journal_path(const Vault& vault, std::string_view id) {
    return journal_dir(vault) / (std::string(id) + std::string(RECORD_SUFFIX));
}

fs::path info_dir(const Vault& vault) {
    return vault.dir / ".info";
}

fs::path info_path(const Vault& vault, std::string_view id) {
    return info_dir(vault) / (std::string(id) + std::string(RECORD_SUFFIX));
}

fs::path partial_copy_path(const Vault& vault, std::string_view id) {
    return journal_dir(vault) / (std::string(id) + ".copy");
}

Result<void> write_record(const fs::path& path, const JournalRecord& record, FileOps& ops) {
    if (auto made = ensure_own_folder(path.parent_path()); !made) return made;
    Json doc = Json::object();
    doc["op"] = op_name(record.op);
    doc["entry"] = to_json(record.entry);
    doc["from"] = record.from;
    doc["from_id"] = id_json(record.from_id);
    doc["to"] = record.to;
    doc["copy"] = record.copy;
    doc["copy_id"] = id_json(record.copy_id);
    if (!record.pieces.empty()) {
        Json pieces = Json::array();
        for (const auto& piece : record.pieces) {
            Json p = Json::object();
            p["name"] = piece.name;
            p["outside"] = piece.outside;
            p["id"] = id_json(piece.id);
            p["copy"] = piece.copy;
            p["placed"] = id_json(piece.placed);
            if (piece.written) p["written"] = true;
            pieces.push_back(std::move(p));
        }
        doc["pieces"] = std::move(pieces);
    }
    return write_file_atomically(path, dump_compact(doc), ops);
}

std::optional<JournalRecord> read_record(const fs::path& path) {
    if (!own_record(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    const Json doc = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    JournalRecord record;
    const std::string op = text_of(doc, "op");
    if (op == "quarantine") {
        record.op = JournalRecord::Op::Quarantine;
    } else if (op == "restore") {
        record.op = JournalRecord::Op::Restore;
    } else if (op == "purge") {
        record.op = JournalRecord::Op::Purge;
    } else {
        return std::nullopt;
    }
    const auto entry = doc.find("entry");
    if (entry == doc.end()) return std::nullopt;
    auto parsed = parse_manifest(dump_compact(Json{{"entries", Json::array({*entry})}}));
    if (!parsed || parsed->size() != 1) return std::nullopt;
    record.entry = std::move(parsed->front());
    record.from = text_of(doc, "from");
    record.to = text_of(doc, "to");
    record.copy = text_of(doc, "copy");
    if (const auto it = doc.find("from_id"); it != doc.end()) record.from_id = id_from(*it);
    if (const auto it = doc.find("copy_id"); it != doc.end()) record.copy_id = id_from(*it);
    if (const auto it = doc.find("pieces"); it != doc.end()) {
        if (!it->is_array() || it->empty()) return std::nullopt;
        for (const auto& p : *it) {
            if (!p.is_object()) return std::nullopt;
            JournalPiece piece;
            piece.name = text_of(p, "name");
            piece.outside = text_of(p, "outside");
            piece.copy = text_of(p, "copy");
            if (const auto id = p.find("id"); id != p.end()) piece.id = id_from(*id);
            if (const auto placed = p.find("placed"); placed != p.end())
                piece.placed = id_from(*placed);
            if (const auto written = p.find("written"); written != p.end())
                piece.written = written->is_boolean() && written->get<bool>();
            record.pieces.push_back(std::move(piece));
        }
    }
    return record;
}

void drop_record(const fs::path& path) {
    // Through a planted link the removal would reach into another folder.
    if (check_own(path.parent_path(), true)) return;
    std::error_code ignored;
    fs::remove(path, ignored);
}

void recover_journal(const Vault& vault, FileOps& ops) {
    const fs::path dir = journal_dir(vault);
    std::error_code ec;
    if (check_own(dir, true)) return;
    std::vector<fs::path> records;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        (name.ends_with(RECORD_SUFFIX) ? records : leftovers).push_back(it->path());
    }
    if (records.empty() && leftovers.empty()) return;

    ManifestRead manifest = read_manifest(vault.manifest_path);
    // An unreadable manifest is not rewritten here: the items stay where the records put them,
    // and `recover_vault` lists them again from their records.
    const bool editable = manifest.state != ManifestRead::State::Unreadable;
    bool changed = false;
    std::vector<std::pair<fs::path, fs::path>> to_info;  // finished moves in: record -> info
    std::vector<fs::path> finished;                      // records whose work is done
    std::set<std::string> kept;                          // records left for a later look
    for (const auto& path : records) {
        const auto record = read_record(path);
        if (!record || !plausible(vault, *record)) {
            // Not one of ours, or edited by hand: leave it and whatever it names.
            kept.insert(path.stem().string());
            continue;
        }
        const std::string& id = record->entry.id;
        if (!record->pieces.empty()) {
            if (recover_pieces(vault, *record, manifest, editable, changed, ops)) {
                if (record->op == JournalRecord::Op::Quarantine && file_id(record->to)) {
                    to_info.emplace_back(path, info_path(vault, id));
                } else {
                    finished.push_back(path);
                }
            } else {
                kept.insert(path.stem().string());
            }
            continue;
        }
        switch (record->op) {
            case JournalRecord::Op::Quarantine:
                if (file_id(record->to)) {
                    // The item reached its name in the vault whole (a rename, or a complete
                    // copy renamed into place): list it and finish removing the source.
                    if (editable && !is_listed(manifest.entries, id)) {
                        manifest.entries.push_back(record->entry);
                        changed = true;
                    }
                    remove_item(record->from, record->from_id, /*owned=*/false, ops);
                    to_info.emplace_back(path, info_path(vault, id));
                } else if (record->copy_id && file_id(record->copy) == record->copy_id) {
                    // The source was being emptied into a complete copy: whatever left it goes
                    // back before the copy goes.
                    if (merge_back(record->copy, record->from, ops)) {
                        kept.insert(path.stem().string());
                        continue;
                    }
                    remove_item(record->copy, record->copy_id, true, ops);
                    finished.push_back(path);
                } else {
                    // Not moved: the source was never touched; a partial copy goes.
                    if (!record->copy.empty()) remove_item(record->copy, {}, true, ops);
                    finished.push_back(path);
                }
                break;
            case JournalRecord::Op::Restore: {
                const auto there = file_id(record->to);
                const bool placed = there && ((record->from_id && *there == *record->from_id) ||
                                              (record->copy_id && *there == *record->copy_id));
                if (placed) {
                    // The item is whole at its destination: the vault lets go of it.
                    if (editable) changed |= erase_entry(manifest.entries, id);
                    if (record->copy_id) remove_item(record->from, record->from_id, true, ops);
                    drop_record(info_path(vault, id));
                } else if (!record->copy.empty()) {
                    // Still in the vault and listed; a partial copy outside it goes.
                    remove_item(record->copy, record->copy_id, true, ops);
                }
                finished.push_back(path);
                break;
            }
            case JournalRecord::Op::Purge:
                // Asked for by the person: always carried through.
                if (editable) changed |= erase_entry(manifest.entries, id);
                remove_item(vault.dir / id, {}, true, ops);
                drop_record(info_path(vault, id));
                finished.push_back(path);
                break;
        }
    }
    // The manifest first: if it cannot be written, every record stays for the next attempt.
    if (changed && !save_manifest(vault.manifest_path, manifest.entries, ops)) return;
    for (const auto& [record, info] : to_info) {
        if (ensure_own_folder(info.parent_path())) ops.rename_replace(record, info);
    }
    for (const auto& path : finished)
        drop_record(path);
    for (const auto& path : leftovers) {
        // Partial copies and temporary files whose operation is over.
        std::string stem = path.filename().string();
        for (const std::string_view suffix : {".json.tmp", ".copy", ".kuv-recopy"}) {
            if (stem.ends_with(suffix)) stem.resize(stem.size() - suffix.size());
        }
        if (!kept.contains(stem)) remove_item(path, {}, true, ops);
    }
}

}  // namespace kuv::detail
