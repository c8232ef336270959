#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/unique_fd.h"
#include "core/telemetry/sludge/folder_users.h"

namespace kuv {
namespace {

std::optional<std::int64_t> pid_of(std::string_view name) {
    std::int64_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

// The target of the link `name` in folder `dir` when it is a path (not "socket:[…]", "pipe:[…]"
// or an anonymous inode), without the " (deleted)" the kernel adds for a removed file.
std::optional<std::string> link_path(int dir, const char* name) {
    std::array<char, 4096> buf;
    const ssize_t n = ::readlinkat(dir, name, buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() || buf[0] != '/') return std::nullopt;
    std::string path(buf.data(), static_cast<std::size_t>(n));
    if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
    return path;
}

// The whole of a small /proc file (maps can be a few hundred kilobytes), or empty.
std::string read_all(int dir, const char* name) {
    const UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    std::string text;
    if (fd.get() < 0) return text;
    std::array<char, 65536> buf;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n <= 0) break;
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    return text;
}

// The paths one process holds: its working folder, the files its descriptors name and the files
// it has mapped (executable, libraries, native modules).
std::vector<std::string> held_by(int proc) {
    std::vector<std::string> held;
    if (auto cwd = link_path(proc, "cwd")) held.push_back(std::move(*cwd));

    const int fd_dir = ::openat(proc, "fd", DIR_FLAGS);
    if (fd_dir >= 0) {
        if (DIR* fds = ::fdopendir(fd_dir)) {
            while (const dirent* entry = ::readdir(fds)) {
                if (entry->d_name[0] == '.') continue;
                if (auto path = link_path(::dirfd(fds), entry->d_name))
                    held.push_back(std::move(*path));
            }
            ::closedir(fds);
        } else {
            ::close(fd_dir);
        }
    }

    // "start-end perms offset dev inode   path": the path is all from the first '/' on. The
    // same file is mapped several times in a row, once per segment.
    const std::string maps = read_all(proc, "maps");
    std::string_view rest = maps;
    std::string_view last;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
        const std::size_t slash = line.find('/');
        if (slash == std::string_view::npos) continue;
        std::string_view path = line.substr(slash);
        if (path.ends_with(" (deleted)")) path.remove_suffix(10);
        if (path == last) continue;
        last = path;
        held.emplace_back(path);
    }
    return held;
}

std::string short_name(int proc) {
    std::string name = read_all(proc, "comm");
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

}  // namespace

FolderUsers FolderUsers::read_live() {
    FolderUsers users;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return users;
    const std::int64_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        const auto pid = pid_of(entry->d_name);
        if (!pid || *pid == self) continue;
        const UniqueFd dir(::openat(::dirfd(proc), entry->d_name, DIR_FLAGS));
        if (dir.get() < 0) continue;  // ended meanwhile
        auto held = held_by(dir.get());
        if (held.empty()) continue;  // another user's process, or a kernel thread
        const FolderUser user{short_name(dir.get()), *pid};
        for (auto& path : held)
            users.add(std::move(path), user);
    }
    ::closedir(proc);
    users.seal();
    return users;
}

}  // namespace kuv
