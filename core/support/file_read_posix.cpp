/*
 * Reads a whole regular file through one descriptor. The checks use fstat on the open file, not
 * the path, so the object that was checked is the one that is read even if the name is replaced
 * meanwhile.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/support/file_read.h"
#include "core/support/unique_fd.h"

namespace kuv {

FileBytes read_regular_file(const std::filesystem::path& path, const ReadRules& rules) {
    const auto refused = [](ReadRefusal why, int error = 0) {
        FileBytes out;
        out.refusal = why;
        if (error != 0) out.error.assign(error, std::generic_category());
        return out;
    };
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe; the type check
    // below then refuses it.
    const int flags =
        O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (rules.follow_link ? 0 : O_NOFOLLOW);
    const UniqueFd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return refused(ReadRefusal::missing, error);
        if (error == ELOOP && !rules.follow_link) return refused(ReadRefusal::link, error);
        return refused(ReadRefusal::failed, error);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refused(ReadRefusal::failed, errno);
    if (!S_ISREG(st.st_mode)) return refused(ReadRefusal::not_regular);
    if (rules.own_only && st.st_uid != ::geteuid()) return refused(ReadRefusal::other_owner);
    // The negative case is tested first, as the cast would turn it into a huge size.
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > rules.max_bytes)
        return refused(ReadRefusal::too_large);
    FileBytes out;
    out.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (errno == EINTR) continue;
            return refused(ReadRefusal::failed, errno);
        }
        if (n == 0) break;
        // The size can grow while we read; the cap holds regardless of what stat said.
        if (out.bytes.size() + static_cast<std::size_t>(n) > rules.max_bytes)
            return refused(ReadRefusal::too_large);
        out.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace kuv
