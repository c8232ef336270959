/*
 * Renames, copies, removes and writes files through Linux system calls, by path or relative to
 * open folder descriptors. The renames that must not replace ask the kernel for that check and
 * fall back to a lookup and a plain rename where the flag is refused. The byte copy likewise
 * starts in the kernel and finishes through a buffer when the file systems do not support that.
 * Failures come back as an error_code, empty on success.
 */
#include "core/quarantine/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace kuv {

namespace {

// Must run right after the failed call, before anything else can change errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

std::error_code FileOps::rename_noreplace(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return {err, std::generic_category()};
    // Some file systems refuse the no-replace flag; check, then rename. EINVAL also means a
    // folder moved into itself, which the plain rename reports again.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return last_error();
}

std::error_code FileOps::rename_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return last_error();
}

std::error_code FileOps::write_synced(const std::filesystem::path& path, std::string_view bytes) {
    // A leftover from a crash goes first (unlink never follows a link); then only a new file is
    // ever opened, so a link or pipe planted at this name cannot redirect or stall the write.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    std::error_code ec;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = last_error();
            break;
        }
        // write may take fewer bytes than asked for; only the rest is offered again.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Success is reported only once fsync has passed. After a failed write it is skipped, so the
    // first error is the one returned.
    if (!ec && ::fsync(fd) != 0) ec = last_error();
    if (::close(fd) != 0 && !ec) ec = last_error();
    return ec;
}

// Single names are looked up inside folders already open, so a folder renamed on the path
// meanwhile does not change where the entry goes.
std::error_code FileOps::rename_at(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return {err, std::generic_category()};
    struct stat st {};
    // The link itself is looked at, so a dangling one still counts as a taken name.
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return std::make_error_code(std::errc::file_exists);
    }
    if (::renameat(from_dir, from, to_dir, to) == 0) return {};
    return last_error();
}

std::error_code FileOps::copy_range(int from_fd, int to_fd, std::int64_t offset,
                                    std::uint64_t length) {
    // The kernel advances both positions, so the buffer loop takes over where it stopped: with
    // offset 4096 and length 10000, 6000 bytes copied before EXDEV leave in and out at 10096 and
    // 4000 bytes to go.
    loff_t in = offset;
    loff_t out = offset;
    while (length > 0) {
        const ssize_t n = ::copy_file_range(from_fd, &in, to_fd, &out, length, 0);
        if (n > 0) {
            length -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) return std::make_error_code(std::errc::io_error);  // the file shrank
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return last_error();
        }
        break;  // not across these file systems: copy through a buffer
    }
    // When the kernel copied everything, length is 0 here and the loop below does nothing.
    std::vector<char> buffer(1 << 20);
    while (length > 0) {
        const ssize_t got =
            ::pread(from_fd, buffer.data(), std::min<std::uint64_t>(length, buffer.size()), in);
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (got == 0) return std::make_error_code(std::errc::io_error);
        // pwrite may take part of a block, so out moves with each write, while in moves on only
        // after the whole block is written.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::pwrite(to_fd, buffer.data() + done, static_cast<std::size_t>(got - done), out);
            if (put < 0) {
                if (errno == EINTR) continue;
                return last_error();
            }
            done += put;
            out += put;
        }
        in += got;
        length -= static_cast<std::uint64_t>(got);
    }
    return {};
}

std::error_code FileOps::unlink_at(int dir, const char* name, int flags) {
    if (::unlinkat(dir, name, flags) == 0) return {};
    return last_error();
}

FileOps& real_file_ops() {
    static FileOps ops;
    return ops;
}

}  // namespace kuv
