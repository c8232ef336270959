#include "core/security/entry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kuv {

Result<std::string> read_entry_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > MAX_ENTRY_FILE_BYTES) {
        return fail(std::string(TOO_LARGE_TO_READ));
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        if (n == 0) break;
        // The size can grow while we read; the cap holds regardless of what stat said.
        if (bytes.size() + static_cast<std::size_t>(n) > MAX_ENTRY_FILE_BYTES) {
            return fail(std::string(TOO_LARGE_TO_READ));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::string file_extension(const std::string& name) {
    if (name == "." || name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string file_stem(const std::string& name) {
    if (name == "." || name == "..") return name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return entries;
    for (const std::filesystem::directory_iterator end; it != end;) {
        entries.push_back(it->path());
        it.increment(ec);
        if (ec) break;
    }
    return entries;
}

}  // namespace kuv
