#include "core/quarantine/quarantine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/quarantine/move_detail.h"
#include "core/quarantine/vault_lock.h"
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

Result<void> check_movable(const Vault& vault, const fs::path& item, const struct stat& st) {
    const auto where = resolved_item(item, S_ISLNK(st.st_mode));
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
    if (S_ISDIR(st.st_mode)) {
        // A mount point is the root of its own file system.
        struct stat parent {};
        if (::lstat(where.parent_path().c_str(), &parent) == 0 && parent.st_dev != st.st_dev) {
            return fail(std::string(HOME_OR_ROOT_ERROR));
        }
    }
    return {};
}

// Sets an unreadable manifest aside under a new name, bytes intact, so that a new list can
// start without hiding the old one's entries for good.
Result<void> set_aside_unreadable(const Vault& vault, const std::string& stamp, FileOps& ops) {
    for (int n = 1;; ++n) {
        fs::path aside = vault.manifest_path;
        aside += ".unreadable-" + stamp + (n == 1 ? std::string() : "~" + std::to_string(n));
        const auto ec = ops.rename_noreplace(vault.manifest_path, aside);
        if (!ec) return {};
        if (ec != std::errc::file_exists) return fail(ec.message());
    }
}

bool taken(const Vault& vault, const std::set<std::string>& listed, const std::string& id) {
    struct stat st {};
    return listed.contains(id) || ::lstat((vault.dir / id).c_str(), &st) == 0;
}

}  // namespace

Result<QuarantineEntry> quarantine_item(const Vault& vault, const fs::path& item,
                                        std::string_view item_type, const Clock& clock) {
    return quarantine_item(vault, item, item_type, clock, real_file_ops());
}

Result<QuarantineEntry> quarantine_item(const Vault& vault, const fs::path& item,
                                        std::string_view item_type, const Clock& clock,
                                        FileOps& ops) {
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
    const std::string base_id = stamp + "_" + lossy_utf8(last_component(item));

    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) return fail(os_message(errno));
    if (auto ok = check_movable(vault, item, st); !ok) return fail(ok.error());
    // Measured before the move and outside the lock: a big tree takes a while to walk.
    const auto size = item_size(item);
    if (!size) return fail(size.error());

    auto lock = VaultLock::acquire(vault.dir);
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

    const auto moved = detail::move_item(item, destination, ops);
    if (!moved.destination_complete) return fail(moved.error.message());

    QuarantineEntry entry{
        id,    path_text(item),       path_text(destination), format_rfc3339_utc(now),
        *size, std::string(item_type)};
    manifest.entries.push_back(entry);
    if (auto saved = save_manifest(vault.manifest_path, manifest.entries, ops); !saved) {
        // Without an entry the item could not be restored through the vault: put it back
        // where a rename can, so a failure really means "not moved".
        if (moved.renamed) ops.rename_noreplace(destination, item);
        return fail(saved.error());
    }
    if (moved.error) return fail(moved.error.message());
    return entry;
}

Result<std::string> restore_item(const Vault& vault, std::string_view id) {
    return restore_item(vault, id, real_file_ops());
}

Result<std::string> restore_item(const Vault& vault, std::string_view id, FileOps& ops) {
    auto lock = VaultLock::acquire(vault.dir);
    if (!lock) return fail(lock.error());
    // An unreadable manifest lists nothing and is left exactly as it is.
    auto entries = load_manifest(vault.manifest_path);
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const QuarantineEntry& e) { return e.id == id; });
    if (found == entries.end()) return fail(std::string(ID_NOT_FOUND_ERROR));

    const fs::path source(found->quarantine_path);
    const fs::path target(found->original_path);
    struct stat st {};
    // The vault copy is looked at without following it: a link whose target has gone is still
    // the item that was moved in.
    if (::lstat(source.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail(std::string(VAULT_ITEM_MISSING_ERROR));
        return fail(os_message(errno));
    }
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(ec.message());
    }
    // Never merge into or replace what is at the original path now.
    if (::lstat(target.c_str(), &st) == 0) return fail(os_message(EEXIST));

    const auto moved = detail::move_item(source, target, ops);
    if (!moved.destination_complete) return fail(moved.error.message());
    const std::string restored = found->original_path;
    entries.erase(found);
    if (auto saved = save_manifest(vault.manifest_path, entries, ops); !saved) {
        // The entry is still listed, so the item belongs back in the vault.
        if (moved.renamed) ops.rename_noreplace(target, source);
        return fail(saved.error());
    }
    if (moved.error) return fail(moved.error.message());
    return restored;
}

}  // namespace kuv
