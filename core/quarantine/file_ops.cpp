/*
 * Carries out single file-system steps for the quarantine with POSIX and Linux calls, leaving the
 * file copy, link copy and tree removal to std::filesystem. Each call stands alone and hands a
 * system failure back as an error_code, an empty one meaning success. The calls keep nothing in
 * the object, so one shared instance serves every caller of real_file_ops.
 */
#include "core/quarantine/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kuv {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

std::error_code FileOps::rename_noreplace(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // Saved at once, since a later call may overwrite errno. Any error but the two below is final,
    // EEXIST for a taken name included.
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return {err, std::generic_category()};
    // Some file systems refuse the no-replace flag; check, then rename. EINVAL also means a
    // folder moved into itself, which the plain rename reports again.
    struct stat st {};
    // lstat looks at the name itself, so a dangling link also counts as taken.
    if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return last_error();
}

std::error_code FileOps::rename_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return last_error();
}

std::error_code FileOps::copy_file(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
    std::error_code ec;
    // copy_options::none creates the target exclusively and copies the permission bits.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec);
    if (ec) return ec;
    // The copy has just stamped the target with the present time, so the source's access and
    // modification times are put back last. stat follows a link, as the copy did.
    struct stat st {};
    if (::stat(from.c_str(), &st) == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, to.c_str(), times, 0);
    }
    return {};
}

std::error_code FileOps::copy_symlink(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_symlink(from, to, ec);
    return ec;
}

std::error_code FileOps::create_directory(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    return last_error();
}

std::error_code FileOps::remove_all(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return ec;
}

std::error_code FileOps::write_synced(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return last_error();
    std::error_code ec;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = last_error();
            break;
        }
        // A write may take only part: 10 bytes with 4 written leaves 6 for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!ec && ::fsync(fd) != 0) ec = last_error();
    // The descriptor is closed after a failure too, and the earlier error is kept over one from
    // close.
    if (::close(fd) != 0 && !ec) ec = last_error();
    return ec;
}

FileOps& real_file_ops() {
    static FileOps ops;
    return ops;
}

}  // namespace kuv
