#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/quarantine/move_detail.h"
#include "core/quarantine/quarantine.h"
#include "core/support/unique_fd.h"

namespace kuv {

namespace detail {

namespace {

namespace fs = std::filesystem;

std::error_code errno_code() {
    return {errno, std::generic_category()};
}

FileId id_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The folder holding a path, opened, and the path's last name in it. "a/b/" names "b"; a path
// ending in "." or ".." names no item that could be moved.
struct Parent {
    UniqueFd fd;
    std::string name;
};

std::error_code open_parent(const fs::path& path, Parent& out) {
    fs::path item = path;
    while (!item.has_filename() && item.has_relative_path())
        item = item.parent_path();
    const std::string name = item.filename().string();
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    fs::path parent = item.parent_path();
    if (parent.empty()) parent = ".";
    const int fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_code();
    out.fd.reset(fd);
    out.name = name;
    return {};
}

// A name that stands for one entry of a folder: no separator, not "." or "..", no NUL.
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Opens the folder holding a judged item the way the walk reached it: the root as a folder
// (followed when it is a link, as the walk followed it), then each folder below it without
// following links, every one checked against the object judged there.
std::error_code open_judged(const JudgedItem& judged, Parent& out) {
    if (!judged.has_identity()) return std::make_error_code(std::errc::invalid_argument);
    for (const auto& name : judged.names) {
        if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
    }
    UniqueFd dir(::open(judged.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return errno_code();
    for (std::size_t step = 0;; ++step) {
        struct stat st {};
        if (::fstat(dir.get(), &st) != 0) return errno_code();
        if (id_of(st) != judged.chain[step]) return VaultErrc::changed;
        if (step + 1 == judged.names.size()) break;
        const int fd = ::openat(dir.get(), judged.names[step].c_str(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // A link or a file where a judged folder was: something else stands there now.
            if (errno == ELOOP || errno == ENOTDIR) return VaultErrc::changed;
            return errno_code();
        }
        dir.reset(fd);
    }
    out.fd.reset(dir.release());
    out.name = judged.names.back();
    return {};
}

// The folder holding the item: through the judged chain when the check carries one, else by
// the path's own name.
std::error_code open_source(const fs::path& path, const ItemCheck* check, Parent& out) {
    if (check != nullptr && check->judged != nullptr) return open_judged(*check->judged, out);
    return open_parent(path, out);
}

std::error_code stat_at(int dir, const char* name, struct stat& st) {
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return {};
    return errno_code();
}

// Opens a folder entry as a folder, refusing a link and anything other than the object `st`
// described when it was looked at.
std::error_code open_dir_at(int dir, const char* name, const struct stat& st, UniqueFd& out) {
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno_code();
    out.reset(fd);
    struct stat now {};
    if (::fstat(fd, &now) != 0) return errno_code();
    if (id_of(now) != id_of(st)) return VaultErrc::changed;
    return {};
}

// The names in an open folder, read in one go so that removing entries cannot disturb the walk.
std::error_code list_names(int dir, std::vector<std::string>& names) {
    const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return errno_code();
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        const auto ec = errno_code();
        ::close(copy);
        return ec;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const auto ec = errno != 0 ? errno_code() : std::error_code();
    ::closedir(stream);
    return ec;
}

// A folder whose entries cannot be removed would leave the source half-deleted after its copy.
std::error_code check_removable(int dir) {
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0) return {};
    return errno_code();
}

std::error_code check_item(const Parent& parent, const struct stat& st, const ItemCheck* check) {
    if (check == nullptr) return {};
    struct stat folder {};
    if (::fstat(parent.fd.get(), &folder) != 0) return errno_code();
    if (id_of(folder) != check->parent || id_of(st) != check->item) return VaultErrc::changed;
    return {};
}

// `crosses` is set when a folder of another file system (a mount point) lies beneath `dir`;
// it is not entered.
std::uint64_t tree_size(int dir, dev_t dev, bool& crosses) {
    std::vector<std::string> names;
    list_names(dir, names);  // what could be read counts; the rest is skipped
    std::uint64_t total = 0;
    for (const auto& name : names) {
        struct stat st {};
        if (stat_at(dir, name.c_str(), st)) continue;
        if (S_ISREG(st.st_mode)) {
            total += static_cast<std::uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != dev) {
                crosses = true;
                continue;
            }
            UniqueFd sub;
            if (!open_dir_at(dir, name.c_str(), st, sub))
                total += tree_size(sub.get(), dev, crosses);
        }
    }
    return total;
}

// Gives the copy the source's permission bits and times (after its contents, so a read-only
// folder could still be filled).
void copy_attributes(int fd, const struct stat& st) {
    ::fchmod(fd, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
}

std::error_code copy_symlink_at(int from_dir, const char* name, const struct stat& st, int to_dir,
                                const char* to) {
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(from_dir, name, target.data(), target.size());
    if (n < 0) return errno_code();
    if (static_cast<std::size_t>(n) >= target.size()) return VaultErrc::changed;
    target.resize(static_cast<std::size_t>(n));
    if (::symlinkat(target.c_str(), to_dir, to) != 0) return errno_code();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(to_dir, to, times, AT_SYMLINK_NOFOLLOW);
    return {};
}

// Copies the data of a regular file, leaving its holes as holes.
std::error_code copy_regular_at(int from_dir, const char* name, const struct stat& st, int to_dir,
                                const char* to, FileOps& ops) {
    // Non-blocking, so a pipe swapped in after the check cannot hang the open.
    UniqueFd in(
        ::openat(from_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) return errno_code();
    struct stat now {};
    if (::fstat(in.get(), &now) != 0) return errno_code();
    if (!S_ISREG(now.st_mode) || id_of(now) != id_of(st)) return VaultErrc::changed;
    UniqueFd out(::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return errno_code();
    const off_t size = now.st_size;
    off_t offset = 0;
    while (offset < size) {
        off_t data = ::lseek(in.get(), offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            data = offset;              // no hole support: copy everything
        }
        off_t hole = ::lseek(in.get(), data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        if (hole <= data) break;
        if (auto ec = ops.copy_range(in.get(), out.get(), data,
                                     static_cast<std::uint64_t>(hole - data))) {
            return ec;
        }
        offset = hole;
    }
    if (::ftruncate(out.get(), size) != 0) return errno_code();
    copy_attributes(out.get(), now);
    // Some file systems report a failed write only when the file is closed.
    if (::close(out.release()) != 0) return errno_code();
    return {};
}

// What a file looked like when it was copied: a later difference means it was written since.
struct Signature {
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    nlink_t links = 0;
};

Signature signature_of(const struct stat& st) {
    return {st.st_size, st.st_mtim, st.st_ctim, st.st_nlink};
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool unchanged(const Signature& copied, const struct stat& now) {
    // Removing one name of a file with several changes the others' ctime, so for those the
    // size and the write time decide.
    return copied.size == now.st_size && same_time(copied.mtime, now.st_mtim) &&
           (copied.links > 1 || same_time(copied.ctime, now.st_ctim));
}

struct TreeCopy {
    int root = -1;  ///< the copy's top folder, for hard links made relative to it
    bool removable = false;
    FileOps* ops = nullptr;
    dev_t dev = 0;  ///< the source's file system; a folder on another one is not entered
    bool check_dev = false;
    /// Files and links as they were copied, by identity.
    std::map<std::pair<std::uint64_t, std::uint64_t>, Signature>* copied = nullptr;
    /// Files with more than one link, by identity: where their first copy went, under `root`.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> linked;
};

std::error_code copy_entry(TreeCopy& tree, int from_dir, const char* name, const struct stat& st,
                           int to_dir, const char* to, const std::string& where);

std::error_code copy_dir_contents(TreeCopy& tree, int from, int to, const std::string& where) {
    if (tree.removable) {
        if (auto ec = check_removable(from)) return ec;
    }
    std::vector<std::string> names;
    if (auto ec = list_names(from, names)) return ec;
    for (const auto& name : names) {
        struct stat st {};
        if (auto ec = stat_at(from, name.c_str(), st)) return ec;
        if (auto ec = copy_entry(tree, from, name.c_str(), st, to, name.c_str(), where + name)) {
            return ec;
        }
    }
    return {};
}

void note_copied(TreeCopy& tree, const struct stat& st) {
    if (tree.copied != nullptr) {
        (*tree.copied)[{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)}] = signature_of(st);
    }
}

std::error_code copy_entry(TreeCopy& tree, int from_dir, const char* name, const struct stat& st,
                           int to_dir, const char* to, const std::string& where) {
    if (S_ISLNK(st.st_mode)) {
        note_copied(tree, st);
        return copy_symlink_at(from_dir, name, st, to_dir, to);
    }
    if (S_ISREG(st.st_mode)) {
        note_copied(tree, st);
        if (st.st_nlink > 1 && tree.root >= 0) {
            const auto key = std::make_pair(static_cast<std::uint64_t>(st.st_dev),
                                            static_cast<std::uint64_t>(st.st_ino));
            const auto found = tree.linked.find(key);
            if (found != tree.linked.end()) {
                if (::linkat(tree.root, found->second.c_str(), to_dir, to, 0) != 0) {
                    return errno_code();
                }
                return {};
            }
            tree.linked.emplace(key, where);
        }
        return copy_regular_at(from_dir, name, st, to_dir, to, *tree.ops);
    }
    if (!S_ISDIR(st.st_mode)) return VaultErrc::special_file;
    if (tree.check_dev && st.st_dev != tree.dev) return VaultErrc::mount_inside;
    UniqueFd from;
    if (auto ec = open_dir_at(from_dir, name, st, from)) return ec;
    if (::mkdirat(to_dir, to, 0700) != 0) return errno_code();
    struct stat made {};
    if (auto ec = stat_at(to_dir, to, made)) return ec;
    UniqueFd copy;
    if (auto ec = open_dir_at(to_dir, to, made, copy)) return ec;
    if (tree.root < 0) {
        tree.root = copy.get();
        auto ec = copy_dir_contents(tree, from.get(), copy.get(), "");
        tree.root = -1;
        if (ec) return ec;
    } else if (auto ec = copy_dir_contents(tree, from.get(), copy.get(), where + "/")) {
        return ec;
    }
    copy_attributes(copy.get(), st);
    return {};
}

std::error_code remove_at(int dir, const char* name, const struct stat& st, bool owned, dev_t dev,
                          FileOps& ops) {
    if (!S_ISDIR(st.st_mode)) return ops.unlink_at(dir, name, 0);
    // A file system mounted inside is someone else's: nothing of it is removed.
    if (st.st_dev != dev) return VaultErrc::mount_inside;
    UniqueFd sub;
    if (auto ec = open_dir_at(dir, name, st, sub)) return ec;
    if (owned && (st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(sub.get(), st.st_mode | S_IRWXU);
    std::vector<std::string> names;
    std::error_code first = list_names(sub.get(), names);
    for (const auto& entry : names) {
        struct stat inner {};
        std::error_code ec = stat_at(sub.get(), entry.c_str(), inner);
        if (!ec) ec = remove_at(sub.get(), entry.c_str(), inner, owned, dev, ops);
        // Everything that can go goes; the first failure is the answer.
        if (ec && ec != std::errc::no_such_file_or_directory && !first) first = ec;
    }
    if (first) return first;
    return ops.unlink_at(dir, name, AT_REMOVEDIR);
}

// Emptying the source gives up and puts everything back when nothing could be taken for this
// long (a file that never rests), or when it has run this many times as long as the first copy
// (a writer that adds files as fast as they are taken), but never before the floor.
constexpr std::chrono::seconds STALL_LIMIT{20};
constexpr int DRAIN_TIMES_COPY = 3;
constexpr std::chrono::seconds DRAIN_FLOOR{60};

// The name a file is copied to again before it replaces its earlier copy.
constexpr const char* RECOPY_NAME = ".kuv-recopy";

struct Drain {
    TreeCopy copy;  ///< what was copied, and how to copy more
    std::map<std::pair<std::uint64_t, std::uint64_t>, Signature> copied;
    FileOps* ops = nullptr;
    dev_t dev = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point progress;  ///< when an entry last left the source
    bool waited = false;  ///< a file was left this pass because it changed just now

    /// Called once the first copy is complete.
    void start() {
        const auto now = std::chrono::steady_clock::now();
        deadline = now + std::max<std::chrono::steady_clock::duration>(
                             DRAIN_FLOOR, DRAIN_TIMES_COPY * (now - started));
        progress = now;
    }
    void moved() { progress = std::chrono::steady_clock::now(); }
    bool overdue() const {
        const auto now = std::chrono::steady_clock::now();
        return now > deadline || now - progress > STALL_LIMIT;
    }
};

// A file changed very recently may still be in the hands of its writer (created, not yet
// written): it is left for a later pass rather than removed after its copy.
bool settled(const struct stat& st, std::chrono::milliseconds settle_time) {
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_ctim.tv_sec) +
            std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
    return std::chrono::system_clock::now() - changed >= settle_time;
}

bool copied_unchanged(const Drain& drain, const struct stat& st) {
    const auto found = drain.copied.find(
        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    return found != drain.copied.end() && unchanged(found->second, st);
}

std::error_code drain_dir(Drain& drain, int from, int to);

// Removes whatever is at `name` in the copy's folder `dir` (a leftover of another kind).
std::error_code clear_copy_name(int dir, const char* name, FileOps& ops) {
    struct stat there {};
    if (auto ec = stat_at(dir, name, there)) {
        return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
    }
    return remove_at(dir, name, there, true, there.st_dev, ops);
}

// Moves one entry of the source (`name` in `from_dir`) into the copy (`to` in `to_dir`):
// unlinks it when its copy is current, else copies it again first. A folder is emptied the
// same way and then removed.
std::error_code drain_entry(Drain& drain, int from_dir, const char* name, int to_dir,
                            const char* to) {
    FileOps& ops = *drain.ops;
    for (;;) {
        struct stat st {};
        if (auto ec = stat_at(from_dir, name, st)) return ec;
        struct stat there {};
        const bool held = !stat_at(to_dir, to, there);
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != drain.dev) return VaultErrc::mount_inside;
            if (!held || !S_ISDIR(there.st_mode)) {
                // A folder made since the copy (or where a file was).
                if (auto ec = clear_copy_name(to_dir, to, ops)) return ec;
                if (::mkdirat(to_dir, to, 0700) != 0) return errno_code();
                if (auto ec = stat_at(to_dir, to, there)) return ec;
            }
            UniqueFd sub_from;
            UniqueFd sub_to;
            if (auto ec = open_dir_at(from_dir, name, st, sub_from)) return ec;
            if (auto ec = open_dir_at(to_dir, to, there, sub_to)) return ec;
            for (;;) {
                if (auto ec = drain_dir(drain, sub_from.get(), sub_to.get())) return ec;
                const auto ec = ops.unlink_at(from_dir, name, AT_REMOVEDIR);
                if (!ec) {
                    drain.moved();
                    break;
                }
                // Something was added since the folder was listed: take that too.
                if (ec != std::errc::directory_not_empty) return ec;
                if (drain.overdue()) return VaultErrc::still_written;
            }
            copy_attributes(sub_to.get(), st);
            return {};
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return VaultErrc::special_file;
        if (!settled(st, ops.settle_time)) {
            drain.waited = true;
            return VaultErrc::still_written;  // looked at again in the next pass
        }
        if (held && copied_unchanged(drain, st) &&
            (there.st_mode & S_IFMT) == (st.st_mode & S_IFMT)) {
            drain.moved();
            return ops.unlink_at(from_dir, name, 0);
        }
        if (drain.overdue()) return VaultErrc::still_written;
        // New or written since its copy: copied again beside the old copy, then over it.
        ::unlinkat(to_dir, RECOPY_NAME, 0);
        note_copied(drain.copy, st);
        const auto ec = S_ISLNK(st.st_mode)
                            ? copy_symlink_at(from_dir, name, st, to_dir, RECOPY_NAME)
                            : copy_regular_at(from_dir, name, st, to_dir, RECOPY_NAME, ops);
        if (ec == VaultErrc::changed) continue;  // replaced meanwhile: looked at again
        if (ec) return ec;
        if (held && S_ISDIR(there.st_mode)) {
            if (auto removed = clear_copy_name(to_dir, to, ops)) return removed;
        }
        if (::renameat(to_dir, RECOPY_NAME, to_dir, to) != 0) return errno_code();
    }
}

// Empties the source folder `from` into its copy `to`, then drops from the copy what the
// source no longer holds (removed while the copy was made), so the copy is the folder as it
// was at the end.
std::error_code drain_dir(Drain& drain, int from, int to) {
    std::set<std::string> moved;
    for (;;) {
        std::vector<std::string> names;
        if (auto ec = list_names(from, names)) return ec;
        if (names.empty()) break;
        if (drain.overdue()) return VaultErrc::still_written;
        bool left = false;
        for (const auto& name : names) {
            drain.waited = false;
            const auto ec = drain_entry(drain, from, name.c_str(), to, name.c_str());
            if (ec == std::errc::no_such_file_or_directory) continue;  // removed meanwhile
            if (ec == VaultErrc::still_written && drain.waited) {
                left = true;
                continue;
            }
            if (ec) return ec;
            moved.insert(name);
        }
        // Only files still being written are left: give their writers a moment.
        if (left) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> held;
    if (auto ec = list_names(to, held)) return ec;
    for (const auto& name : held) {
        if (moved.contains(name)) continue;
        struct stat st {};
        if (stat_at(to, name.c_str(), st)) continue;
        if (auto ec = remove_at(to, name.c_str(), st, true, st.st_dev, *drain.ops)) return ec;
    }
    return {};
}

// Copies back into the folder `to` what of the copy `from` is missing there.
std::error_code merge_dir(TreeCopy& tree, int from, int to) {
    std::vector<std::string> names;
    if (auto ec = list_names(from, names)) return ec;
    for (const auto& name : names) {
        if (name == RECOPY_NAME) continue;
        struct stat st {};
        if (auto ec = stat_at(from, name.c_str(), st)) return ec;
        struct stat there {};
        if (stat_at(to, name.c_str(), there)) {
            TreeCopy whole;
            whole.ops = tree.ops;
            if (auto ec = copy_entry(whole, from, name.c_str(), st, to, name.c_str(), "")) {
                return ec;
            }
            continue;
        }
        if (S_ISDIR(st.st_mode) && S_ISDIR(there.st_mode)) {
            UniqueFd sub_from;
            UniqueFd sub_to;
            if (auto ec = open_dir_at(from, name.c_str(), st, sub_from)) return ec;
            if (auto ec = open_dir_at(to, name.c_str(), there, sub_to)) return ec;
            if (auto ec = merge_dir(tree, sub_from.get(), sub_to.get())) return ec;
        }
        // Present in both: what the source holds now is kept.
    }
    return {};
}

std::error_code merge_back_at(int copy_dir, const char* copy_name, int to_dir, const char* to_name,
                              FileOps& ops) {
    struct stat st {};
    if (auto ec = stat_at(copy_dir, copy_name, st)) return ec;
    TreeCopy tree;
    tree.ops = &ops;
    struct stat there {};
    if (stat_at(to_dir, to_name, there)) {
        return copy_entry(tree, copy_dir, copy_name, st, to_dir, to_name, "");
    }
    if (!S_ISDIR(st.st_mode) || !S_ISDIR(there.st_mode)) return {};
    UniqueFd from;
    UniqueFd to;
    if (auto ec = open_dir_at(copy_dir, copy_name, st, from)) return ec;
    if (auto ec = open_dir_at(to_dir, to_name, there, to)) return ec;
    return merge_dir(tree, from.get(), to.get());
}

// Whether `path` still names the item in the folder that were checked.
bool still_there(const fs::path& path, const ItemCheck& check, bool item_too) {
    Parent parent;
    if (open_source(path, &check, parent)) return false;
    struct stat folder {};
    if (::fstat(parent.fd.get(), &folder) != 0 || id_of(folder) != check.parent) return false;
    if (!item_too) return true;
    struct stat st {};
    return !stat_at(parent.fd.get(), parent.name.c_str(), st) && id_of(st) == check.item;
}

void count_allocated(int dir, const char* name, const struct stat& st, dev_t dev, bool& crosses,
                     std::map<std::pair<std::uint64_t, std::uint64_t>, nlink_t>& seen,
                     std::uint64_t& total) {
    if (S_ISDIR(st.st_mode) && st.st_dev != dev) {
        crosses = true;
        return;
    }
    const auto key = std::make_pair(static_cast<std::uint64_t>(st.st_dev),
                                    static_cast<std::uint64_t>(st.st_ino));
    // A file linked from outside the item keeps its blocks after the removal.
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
        if (++seen[key] == st.st_nlink) {
            total += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
    } else {
        total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    if (!S_ISDIR(st.st_mode)) return;
    UniqueFd sub;
    if (open_dir_at(dir, name, st, sub)) return;
    std::vector<std::string> names;
    list_names(sub.get(), names);
    for (const auto& entry : names) {
        struct stat inner {};
        if (!stat_at(sub.get(), entry.c_str(), inner)) {
            count_allocated(sub.get(), entry.c_str(), inner, dev, crosses, seen, total);
        }
    }
}

}  // namespace

namespace {

std::expected<Measured, std::error_code> measure_opened(const Parent& parent,
                                                        const JudgedItem* judged) {
    struct stat folder {};
    struct stat st {};
    if (::fstat(parent.fd.get(), &folder) != 0) return std::unexpected(errno_code());
    if (auto ec = stat_at(parent.fd.get(), parent.name.c_str(), st)) return std::unexpected(ec);
    if (judged != nullptr && id_of(st) != judged->chain.back()) {
        return std::unexpected(make_error_code(VaultErrc::changed));
    }
    Measured out{static_cast<std::uint64_t>(st.st_size), {id_of(folder), id_of(st), judged}};
    if (S_ISDIR(st.st_mode)) {
        UniqueFd dir;
        if (auto ec = open_dir_at(parent.fd.get(), parent.name.c_str(), st, dir)) {
            return std::unexpected(ec);
        }
        bool crosses = false;
        out.size = tree_size(dir.get(), st.st_dev, crosses);
        // Moving it would carry another file system's files along, or fail half-way.
        if (crosses) return std::unexpected(make_error_code(VaultErrc::mount_inside));
    } else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        out.size = 0;
    }
    return out;
}

}  // namespace

std::expected<Measured, std::error_code> measure_item(const fs::path& item) {
    Parent parent;
    if (auto ec = open_parent(item, parent)) return std::unexpected(ec);
    return measure_opened(parent, nullptr);
}

std::expected<Measured, std::error_code> measure_judged(const JudgedItem& judged) {
    Parent parent;
    if (auto ec = open_judged(judged, parent)) return std::unexpected(ec);
    return measure_opened(parent, &judged);
}

std::optional<FileId> file_id(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return id_of(st);
}

std::error_code rename_item(const fs::path& from, const fs::path& to, const ItemCheck* check,
                            FileOps& ops) {
    Parent source;
    Parent target;
    if (auto ec = open_source(from, check, source)) return ec;
    if (check != nullptr) {
        struct stat st {};
        if (auto ec = stat_at(source.fd.get(), source.name.c_str(), st)) return ec;
        if (auto ec = check_item(source, st, check)) return ec;
    }
    if (auto ec = open_parent(to, target)) return ec;
    if (auto ec = ops.rename_at(source.fd.get(), source.name.c_str(), target.fd.get(),
                                target.name.c_str())) {
        return ec;
    }
    if (check == nullptr) return {};
    // The name could have been swapped between the check and the rename: what arrived must be
    // the checked item, or it goes straight back where it came from.
    struct stat moved {};
    if (stat_at(target.fd.get(), target.name.c_str(), moved) || id_of(moved) != check->item) {
        ops.rename_at(target.fd.get(), target.name.c_str(), source.fd.get(), source.name.c_str());
        return VaultErrc::changed;
    }
    return {};
}

std::error_code copy_item(const fs::path& from, const fs::path& to, const ItemCheck* check,
                          bool removable, FileOps& ops) {
    Parent source;
    Parent target;
    if (auto ec = open_source(from, check, source)) return ec;
    struct stat st {};
    if (auto ec = stat_at(source.fd.get(), source.name.c_str(), st)) return ec;
    if (auto ec = check_item(source, st, check)) return ec;
    if (removable) {
        if (auto ec = check_removable(source.fd.get())) return ec;
    }
    if (auto ec = open_parent(to, target)) return ec;
    TreeCopy tree;
    tree.removable = removable;
    tree.ops = &ops;
    tree.dev = st.st_dev;
    tree.check_dev = true;
    return copy_entry(tree, source.fd.get(), source.name.c_str(), st, target.fd.get(),
                      target.name.c_str(), "");
}

std::error_code remove_item(const fs::path& path, const std::optional<FileId>& expected, bool owned,
                            FileOps& ops, const ItemCheck* via) {
    Parent parent;
    if (auto ec = open_source(path, via, parent)) {
        return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
    }
    struct stat st {};
    if (auto ec = stat_at(parent.fd.get(), parent.name.c_str(), st)) {
        return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
    }
    if (expected && id_of(st) != *expected) return {};
    return remove_at(parent.fd.get(), parent.name.c_str(), st, owned, st.st_dev, ops);
}

std::error_code check_own(const fs::path& path, bool folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno_code();
    const bool kind = folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (!kind || st.st_uid != ::geteuid()) return VaultErrc::not_own;
    return {};
}

std::error_code move_across(const fs::path& from, const fs::path& copy, const fs::path& to,
                            const ItemCheck& check,
                            const std::function<std::error_code()>& before_drain, FileOps& ops) {
    Parent source;
    Parent target;
    if (auto ec = open_source(from, &check, source)) return ec;
    struct stat st {};
    if (auto ec = stat_at(source.fd.get(), source.name.c_str(), st)) return ec;
    if (auto ec = check_item(source, st, &check)) return ec;
    if (auto ec = check_removable(source.fd.get())) return ec;
    if (auto ec = open_parent(copy, target)) return ec;

    Drain drain;
    drain.ops = &ops;
    drain.dev = st.st_dev;
    drain.copy.removable = true;
    drain.copy.ops = &ops;
    drain.copy.dev = st.st_dev;
    drain.copy.check_dev = true;
    drain.copy.copied = &drain.copied;
    const auto drop_copy = [&](std::error_code ec) {
        struct stat made {};
        if (!stat_at(target.fd.get(), target.name.c_str(), made)) {
            remove_at(target.fd.get(), target.name.c_str(), made, true, made.st_dev, ops);
        }
        return ec;
    };
    if (auto ec = copy_entry(drain.copy, source.fd.get(), source.name.c_str(), st, target.fd.get(),
                             target.name.c_str(), "")) {
        return drop_copy(ec);
    }
    if (auto ec = before_drain()) return drop_copy(ec);
    // The name must still lead to what was copied: a folder swapped above the item since means
    // the person's item is elsewhere now, and this copy is not it.
    if (!still_there(from, check, true)) return drop_copy(VaultErrc::changed);

    std::error_code failed;
    drain.start();
    for (;;) {
        drain.waited = false;
        failed = drain_entry(drain, source.fd.get(), source.name.c_str(), target.fd.get(),
                             target.name.c_str());
        if (failed != VaultErrc::still_written || !drain.waited || drain.overdue()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!failed && !still_there(from, check, false)) failed = VaultErrc::changed;
    if (!failed) {
        failed = ops.rename_noreplace(copy, to);
        if (!failed) return {};
    }
    // Everything goes back where it was; only then does the copy go.
    if (merge_back_at(target.fd.get(), target.name.c_str(), source.fd.get(), source.name.c_str(),
                      ops)) {
        return failed;  // the copy stays for the journal to put back later
    }
    return drop_copy(failed);
}

std::error_code merge_back(const fs::path& copy, const fs::path& to, FileOps& ops) {
    Parent from;
    Parent into;
    if (auto ec = open_parent(copy, from)) return ec;
    if (auto ec = open_parent(to, into)) return ec;
    return merge_back_at(from.fd.get(), from.name.c_str(), into.fd.get(), into.name.c_str(), ops);
}

void sync_filesystem(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::syncfs(fd.get());
}

std::uint64_t allocated_bytes(const fs::path& path, bool* crosses) {
    Parent parent;
    if (open_parent(path, parent)) return 0;
    struct stat st {};
    if (stat_at(parent.fd.get(), parent.name.c_str(), st)) return 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, nlink_t> seen;
    std::uint64_t total = 0;
    bool found = false;
    count_allocated(parent.fd.get(), parent.name.c_str(), st, st.st_dev, found, seen, total);
    if (crosses != nullptr) *crosses = found;
    return total;
}

}  // namespace detail

std::optional<JudgedItem> judge_item(const std::filesystem::path& root,
                                     const std::filesystem::path& below) {
    JudgedItem judged;
    judged.root = root;
    for (const auto& part : below) {
        if (!detail::is_plain_name(part.string())) return std::nullopt;
        judged.names.push_back(part.string());
    }
    if (judged.names.empty()) return std::nullopt;
    UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::nullopt;
    for (std::size_t step = 0; step < judged.names.size(); ++step) {
        struct stat st {};
        if (::fstat(dir.get(), &st) != 0) return std::nullopt;
        judged.chain.push_back(detail::id_of(st));
        const char* name = judged.names[step].c_str();
        if (step + 1 == judged.names.size()) {
            if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
            judged.chain.push_back(detail::id_of(st));
            break;
        }
        const int fd = ::openat(dir.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        dir.reset(fd);
    }
    return judged;
}

}  // namespace kuv
