#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "core/support/unique_fd.h"
#include "core/watch/folder_watcher.h"

namespace kuv {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Everything that can add, replace or remove a job file or a link to one. IN_MODIFY is left
// out: a writer closes the file, and partial writes are not worth an evaluation each.
constexpr std::uint32_t FOLDER_EVENTS = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                        IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                        IN_ONLYDIR | IN_EXCL_UNLINK;
// A parent standing in for a missing place, or the folder of a watched file: the same events,
// of which only those naming the awaited entry count (a file is written, renamed or removed in
// place).
constexpr std::uint32_t PARENT_EVENTS = FOLDER_EVENTS;

/// Why one folder is watched: its changes count, or it stands in for missing children (the
/// names of the next step towards each).
struct WatchRole {
    bool counts = false;
    std::set<std::string> awaited;
};

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

/// The nearest existing folder above `path`, and the name of the step below it towards `path`.
std::optional<std::pair<fs::path, std::string>> nearest_existing_parent(const fs::path& path) {
    fs::path child = path;
    fs::path parent = path.parent_path();
    while (!parent.empty() && parent != child) {
        if (is_folder(parent)) return std::pair{parent, child.filename().string()};
        child = parent;
        parent = parent.parent_path();
    }
    return std::nullopt;
}

class InotifyWatcher final : public FolderWatcher {
  public:
    InotifyWatcher(int inotify, int wake, BatchTiming timing)
        : inotify_(inotify), wake_(wake), timing_(timing) {}

    Result<void> watch(const std::vector<WatchedPlace>& places) override {
        roots_ = places;
        refresh();
        return {};
    }

    std::optional<ChangeBatch> next_batch(std::chrono::milliseconds timeout) override {
        ChangeBatch batch;
        std::set<fs::path> seen;
        const auto wait_end = Clock::now() + timeout;
        std::optional<Clock::time_point> batch_end;
        for (;;) {
            const auto now = Clock::now();
            Clock::time_point until = wait_end;
            if (batch_end) until = std::min(*batch_end, now + timing_.quiet);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            if (left <= 0 && (batch_end || now >= wait_end)) break;
            pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(left, 0)));
            if (ready < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) return std::nullopt;
            if (ready <= 0) {
                if (batch_end) break;  // quiet long enough
                continue;
            }
            if (read_events(batch, seen) && !batch_end) batch_end = Clock::now() + timing_.longest;
        }
        if (!batch_end) return std::nullopt;
        return batch;
    }

    void interrupt() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    }

    std::vector<fs::path> watched_folders() const override {
        std::vector<fs::path> out;
        for (const auto& [wd, folder] : folders_)
            out.push_back(folder);
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    /// Brings the kernel's watches in line with the roots as the disk is now: every existing
    /// root and its subfolders, the nearest parent of every missing one.
    void refresh() {
        std::map<fs::path, WatchRole> wanted;
        for (const auto& place : roots_) {
            const fs::path& root = place.path;
            if (place.is_folder && is_folder(root)) {
                wanted[root].counts = true;
                if (!place.with_children) continue;
                std::error_code ec;
                for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
                    if (is_folder(it->path())) wanted[it->path()].counts = true;
            } else if (auto parent = nearest_existing_parent(root)) {
                // A single file is watched through its folder, for its name only.
                wanted[parent->first].awaited.insert(parent->second);
            }
        }
        std::map<int, fs::path> folders;
        std::map<int, WatchRole> roles;
        for (auto& [folder, role] : wanted) {
            const std::uint32_t mask =
                (role.counts ? FOLDER_EVENTS : 0) | (role.awaited.empty() ? 0 : PARENT_EVENTS);
            const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), mask);
            if (wd < 0) continue;  // gone meanwhile, or out of watches: the rest still counts
            folders[wd] = folder;
            roles[wd] = std::move(role);
        }
        for (const auto& [wd, folder] : folders_)
            if (!folders.count(wd)) ::inotify_rm_watch(inotify_.get(), wd);
        folders_ = std::move(folders);
        roles_ = std::move(roles);
    }

    /// Reads what is queued. True when something in it counts.
    bool read_events(ChangeBatch& batch, std::set<fs::path>& seen) {
        alignas(inotify_event) char buffer[16384];
        bool counted = false;
        bool layout_changed = false;
        for (;;) {
            const auto got = ::read(inotify_.get(), buffer, sizeof buffer);
            if (got <= 0) break;
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                if (event->mask & IN_Q_OVERFLOW) {
                    batch.overflow = true;
                    counted = layout_changed = true;
                    continue;
                }
                const auto folder = folders_.find(event->wd);
                if (folder == folders_.end()) continue;
                const WatchRole& role = roles_[event->wd];
                const std::string name = event->len ? std::string(event->name) : std::string();
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    layout_changed = true;
                    if (role.counts) {
                        counted = true;
                        if (seen.insert(folder->second).second)
                            batch.paths.push_back(folder->second);
                    }
                    continue;
                }
                const bool awaited = role.awaited.count(name) > 0;
                if (awaited) layout_changed = true;
                if ((event->mask & IN_ISDIR) && role.counts &&
                    (event->mask & (IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)))
                    layout_changed = true;
                if (!role.counts && !awaited) continue;
                counted = true;
                const fs::path changed = name.empty() ? folder->second : folder->second / name;
                if (seen.insert(changed).second) batch.paths.push_back(changed);
            }
        }
        if (layout_changed) refresh();
        return counted;
    }

    UniqueFd inotify_;
    UniqueFd wake_;
    BatchTiming timing_;
    std::vector<WatchedPlace> roots_;
    std::map<int, fs::path> folders_;
    std::map<int, WatchRole> roles_;
};

}  // namespace

Result<std::unique_ptr<FolderWatcher>> make_folder_watcher(BatchTiming timing) {
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.get() < 0)
        return fail(std::string("Cannot watch folders: ") + std::strerror(errno));
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (wake.get() < 0) return fail(std::string("Cannot watch folders: ") + std::strerror(errno));
    return std::make_unique<InotifyWatcher>(inotify.release(), wake.release(), timing);
}

}  // namespace kuv
