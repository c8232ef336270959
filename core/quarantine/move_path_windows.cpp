/*
 * Measures, copies, moves and removes files and folder trees on Windows, using a volume serial
 * plus file index to tell whether a path still leads to the same entry. Measuring fills a check
 * holding the identities of an item and its parent; the rename, copy and cross-volume move compare
 * against it before they act. Changes to the disk go mostly through the FileOps that the caller
 * passes in, while attributes, identities and listings are read directly. Failures come back as
 * error codes or empty optionals.
 */
#include <windows.h>

#include <vector>

#include "core/quarantine/move_detail.h"
#include "core/quarantine/quarantine.h"
#include "core/support/windows/windows_error.h"

namespace kuv {

namespace detail {

namespace {

namespace fs = std::filesystem;

// The attributes of the entry itself. Junctions and symbolic links are reparse points: the
// walks, copies and removals below never enter one (the runtime's status calls may follow a
// junction, so they are not asked).
std::optional<DWORD> attributes_of(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return attributes;
}

bool is_reparse(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction carries both the directory and the reparse bit, so it yields false here, which is
// what keeps the recursive callers from descending into it.
bool is_folder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_reparse(attributes);
}

std::error_code last_error_code() {
    return last_windows_error();
}

// The cast comes before the shift because a 32-bit value cannot be shifted by 32: high 1 and low 5
// give 4294967301. A failed query counts as 0 bytes.
std::uint64_t file_size_of(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Best effort: entries whose attributes cannot be read are skipped, and a listing error ends the
// loop with the total reached so far, so the result can be lower than the real size.
std::uint64_t tree_size(const fs::path& dir) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto attributes = attributes_of(it->path());
        if (!attributes || is_reparse(*attributes)) continue;
        total += is_folder(*attributes) ? tree_size(it->path()) : file_size_of(it->path());
    }
    return total;
}

// Recurses depth first and stops at the first error, leaving whatever was already written at the
// target; move_across clears that away itself. One reparse point anywhere in the tree fails the
// whole copy.
std::error_code copy_entry(const fs::path& from, const fs::path& to, FileOps& ops) {
    const auto attributes = attributes_of(from);
    if (!attributes) return last_error_code();
    // A junction could lead anywhere on the machine; it is not carried across.
    if (is_reparse(*attributes)) return VaultErrc::special_file;
    if (!is_folder(*attributes)) return ops.copy_file(from, to);
    if (auto ec = ops.create_directory(to)) return ec;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto step = copy_entry(it->path(), to / it->path().filename(), ops)) return step;
    }
    // The loop also ends when listing fails, so this check keeps a partly read folder from passing
    // as a full copy.
    if (ec) return ec;
    // The folder's time is set only after its children are in place, since adding entries would
    // update it again. Failing to carry over the time or attributes does not fail the copy.
    std::error_code ignored;
    const auto written = fs::last_write_time(from, ignored);
    if (!ignored) fs::last_write_time(to, written, ignored);
    ::SetFileAttributesW(to.c_str(), *attributes);
    return {};
}

}  // namespace

std::optional<FileId> file_id(const fs::path& path) {
    // Backup semantics are required to open a folder, and the reparse flag opens a link itself
    // instead of its target. Zero access is enough to query the identity, and full sharing avoids
    // blocking other users of the file.
    HANDLE handle = ::CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!ok) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::expected<Measured, std::error_code> measure_item(const fs::path& item) {
    const auto attributes = attributes_of(item);
    if (!attributes) return std::unexpected(last_error_code());
    Measured out;
    const auto item_id = file_id(item);
    // A bare name such as "x" has no parent path, so the current directory stands in for it.
    const auto parent_id = file_id(item.has_parent_path() ? item.parent_path() : fs::path("."));
    if (item_id) out.check.item = *item_id;
    if (parent_id) out.check.parent = *parent_id;
    if (is_reparse(*attributes)) {
        out.size = 0;
    } else {
        out.size = is_folder(*attributes) ? tree_size(item) : file_size_of(item);
    }
    return out;
}

std::expected<Measured, std::error_code> measure_judged(const JudgedItem& judged) {
    // Without the walk's identities only the path is known.
    if (!judged.has_identity()) return measure_item(judged.path());
    // The chain holds one identity more than there are names, because it starts with the root. For
    // names a and b, the passes check root, root/a and root/a/b against chain[0] to chain[2], then
    // break before names[2] would be read.
    fs::path step = judged.root;
    for (std::size_t i = 0;; ++i) {
        const auto id = file_id(step);
        if (!id) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
        if (*id != judged.chain[i]) return std::unexpected(make_error_code(VaultErrc::changed));
        if (i == judged.names.size()) break;
        step /= judged.names[i];
    }
    auto measured = measure_item(step);
    // Only the address is stored, so the judged item must outlive the measured result.
    if (measured) measured->check.judged = &judged;
    return measured;
}

// Comparing the parent as well catches an unchanged item that now sits in a different folder. A
// null check skips both comparisons.
std::error_code rename_item(const fs::path& from, const fs::path& to, const ItemCheck* check,
                            FileOps& ops) {
    if (check != nullptr) {
        const auto parent_id = file_id(from.has_parent_path() ? from.parent_path() : fs::path("."));
        if (file_id(from) != check->item || parent_id != check->parent) return VaultErrc::changed;
    }
    return ops.rename_noreplace(from, to);
}

std::error_code copy_item(const fs::path& from, const fs::path& to, const ItemCheck* check, bool,
                          FileOps& ops) {
    if (check != nullptr && file_id(from) != check->item) return VaultErrc::changed;
    return copy_entry(from, to, ops);
}

std::error_code remove_item(const fs::path& path, const std::optional<FileId>& expected, bool,
                            FileOps& ops, const ItemCheck*) {
    // An entry that is gone or has been replaced by another one is left alone and reported as
    // success; without an expected identity, the removal goes ahead unconditionally.
    if (expected && file_id(path) != expected) return {};
    return ops.remove_all(path);
}

// Passes only if the entry's kind matches the flag; a reparse point gives not_own for either
// value.
std::error_code check_own(const fs::path& path, bool folder) {
    const auto attributes = attributes_of(path);
    if (!attributes) return last_error_code();
    if (is_reparse(*attributes) || is_folder(*attributes) != folder) return VaultErrc::not_own;
    return {};
}

// The order protects the data: the source stays untouched until the copy is complete and
// before_drain has succeeded, and the copy takes its final name only once the source is removed.
// Failures before the removal just discard the copy.
std::error_code move_across(const fs::path& from, const fs::path& copy, const fs::path& to,
                            const ItemCheck& check,
                            const std::function<std::error_code()>& before_drain, FileOps& ops) {
    if (file_id(from) != check.item) return VaultErrc::changed;
    if (auto ec = copy_entry(from, copy, ops)) {
        ops.remove_all(copy);
        return ec;
    }
    if (auto ec = before_drain()) {
        ops.remove_all(copy);
        return ec;
    }
    if (auto ec = ops.remove_all(from)) {
        // Removal may have stopped halfway, so the missing parts are restored from the copy. If
        // that fails too, the copy is kept, as it may hold the only remaining data.
        if (!merge_back(copy, from, ops)) ops.remove_all(copy);
        return ec;
    }
    if (auto ec = ops.rename_noreplace(copy, to)) {
        if (!merge_back(copy, from, ops)) ops.remove_all(copy);
        return ec;
    }
    return {};
}

// Restores only what is absent at the target. If a.txt was already deleted and b.txt was not,
// a.txt is copied back and the existing b.txt is left as it is.
std::error_code merge_back(const fs::path& copy, const fs::path& to, FileOps& ops) {
    const auto attributes = attributes_of(copy);
    if (!attributes) return last_error_code();
    const auto there = attributes_of(to);
    if (!there) return copy_entry(copy, to, ops);
    if (!is_folder(*attributes) || !is_folder(*there)) return {};
    std::error_code ec;
    for (fs::directory_iterator it(copy, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto step = merge_back(it->path(), to / it->path().filename(), ops)) return step;
    }
    return ec;
}

void sync_filesystem(const fs::path&) {
    // Each copied file was flushed by CopyFileW's close; there is no per-volume flush for users.
}

// The result adds up file lengths, and is 0 for a reparse point or a path whose attributes cannot
// be read.
std::uint64_t allocated_bytes(const fs::path& path, bool* crosses) {
    // Walks never enter a junction, which is how another volume is mounted in a folder.
    if (crosses != nullptr) *crosses = false;
    const auto attributes = attributes_of(path);
    if (!attributes || is_reparse(*attributes)) return 0;
    return is_folder(*attributes) ? tree_size(path) : file_size_of(path);
}

}  // namespace detail

// Records the identity of the root and of each step below it, for measure_judged to compare later.
// For "a/b" this gives names a, b and three identities.
std::optional<JudgedItem> judge_item(const std::filesystem::path& root,
                                     const std::filesystem::path& below) {
    JudgedItem judged;
    judged.root = root;
    std::filesystem::path step = root;
    auto id = detail::file_id(step);
    if (!id) return std::nullopt;
    judged.chain.push_back(*id);
    for (const auto& part : below) {
        const auto name = part.string();
        // Each part has to be one plain name, so that rejoining the names retraces the same steps.
        // A trailing separator, as in "a/", produces an empty last part and is refused.
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of("/\\") != std::string::npos) {
            return std::nullopt;
        }
        judged.names.push_back(name);
        step /= part;
        id = detail::file_id(step);
        if (!id) return std::nullopt;
        judged.chain.push_back(*id);
    }
    // An empty relative path would name the root itself, which is not accepted as an item.
    if (judged.names.empty()) return std::nullopt;
    return judged;
}

}  // namespace kuv
