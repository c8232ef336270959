#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json.h"
#include "core/support/result.h"

namespace kuv {

class FileOps;

/// One item moved into the vault. Field order is the key order of the manifest and of replies.
struct QuarantineEntry {
    std::string id;               ///< the item's name inside the vault
    std::string original_path;    ///< where it came from, as the caller gave it
    std::string quarantine_path;  ///< the vault folder joined with `id`
    std::string timestamp;        ///< RFC 3339 UTC move time
    std::uint64_t size_bytes = 0;
    std::string item_type;

    bool operator==(const QuarantineEntry&) const = default;
};

/// The entry as a JSON object with its keys in field order.
Json to_json(const QuarantineEntry& entry);

/// The entries as one compact JSON array: the text `dump_compact` gives for a list of their
/// `to_json`, written without building that list.
std::string entries_json_text(const std::vector<QuarantineEntry>& entries);

/// The manifest's exact text: {"entries": [...]} pretty-printed with two spaces, no final line
/// break.
std::string manifest_text(const std::vector<QuarantineEntry>& entries);

/// The entries of a manifest text, or nothing when the text is not valid UTF-8, not JSON, or
/// not of the manifest's shape (a missing or repeated key, a value of the wrong type).
std::optional<std::vector<QuarantineEntry>> parse_manifest(std::string_view text);

/// What reading the manifest file found.
struct ManifestRead {
    enum class State { Missing, Unreadable, Readable };
    State state = State::Missing;
    std::vector<QuarantineEntry> entries;  ///< empty unless Readable
    std::string problem;                   ///< why an unreadable manifest could not be read
};

/// Reads the manifest file and says whether it was missing, unreadable or readable.
ManifestRead read_manifest(const std::filesystem::path& manifest_path);

/// The manifest's entries; a missing, unreadable or malformed file reads as empty. Never fails
/// and never touches the file.
std::vector<QuarantineEntry> load_manifest(const std::filesystem::path& manifest_path);

/// Writes the whole manifest through a temporary file in the same folder, flushed to disk and
/// then renamed over the old one, so a crash leaves the old or the new manifest, never a torn
/// one. Callers serialise updates (see vault_lock.h).
/// Writes `bytes` to `path` through a new temporary file beside it, flushed and renamed over
/// the old file, the folder flushed after the rename.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   FileOps& ops);

Result<void> save_manifest(const std::filesystem::path& manifest_path,
                           const std::vector<QuarantineEntry>& entries);
Result<void> save_manifest(const std::filesystem::path& manifest_path,
                           const std::vector<QuarantineEntry>& entries, FileOps& ops);

}  // namespace kuv
