#include "core/telemetry/sludge/directory_size.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/support/unique_fd.h"
#include "core/telemetry/sludge/folder_listing.h"

namespace kuv {
namespace {

// Bytes a sizing task gathers before it adds them to the activity: a shared counter touched
// every few MB costs nothing measurable, touched per folder it would make the threads fight
// over one cache line.
constexpr std::uint64_t PUBLISH_STEP = 4u << 20;

// One sizing task's link to its activity (none for a plain directory_size): when to stop, and
// where its bytes go as they are found.
struct Meter {
    Activity* activity = nullptr;
    std::uint64_t published = 0;

    bool stopped() const { return activity != nullptr && activity->cancelled(); }
    void update(std::uint64_t bytes) {
        if (activity != nullptr && bytes - published >= PUBLISH_STEP) publish(bytes);
    }
    void publish(std::uint64_t bytes) {
        if (activity == nullptr || bytes <= published) return;
        activity->add_bytes(bytes - published);
        published = bytes;
    }
};

// Adds the regular files below the open folder `fd` (at `depth`) to `bytes`, then closes `fd`.
// `path` names the folder and is restored before returning. `split(path, depth)` may take a
// subfolder over (true) instead of it being walked here. Entry types come from the listing
// (d_type), so only regular files cost a stat, and that stat is relative to the open folder.
template <class Split>
void add_folder(int fd, std::string& path, int depth, std::uint64_t& bytes, Split& split,
                ListingBuffers& buffers, Meter& meter) {
    if (meter.stopped()) {
        ::close(fd);
        return;
    }
    const int child_depth = depth + 1;
    list_folder(fd, buffers.at(static_cast<std::size_t>(depth)),
                [&](const char* name, unsigned char type) {
                    if (type == DT_REG || type == DT_UNKNOWN) {
                        struct stat st;
                        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
                        if (S_ISREG(st.st_mode)) {
                            bytes += static_cast<std::uint64_t>(st.st_size);
                            return;
                        }
                        if (!S_ISDIR(st.st_mode)) return;
                    } else if (type != DT_DIR) {
                        return;  // links, sockets, devices: nothing
                    }
                    if (child_depth >= SIZE_DEPTH_LIMIT) return;
                    const std::size_t mark = path.size();
                    path += '/';
                    path += name;
                    if (!split(path, child_depth)) {
                        const int child = ::openat(fd, name, DIR_FLAGS | O_NOFOLLOW);
                        if (child >= 0)
                            add_folder(child, path, child_depth, bytes, split, buffers, meter);
                    }
                    path.resize(mark);
                });
    ::close(fd);
    meter.update(bytes);
}

// The size of a start path at depth 0, which may be a folder or a single file.
std::uint64_t size_from(std::string path, bool follow_start, const auto& split_or_walk_here,
                        ListingBuffers& buffers, Meter& meter) {
    auto split = split_or_walk_here;
    std::uint64_t bytes = 0;
    const int fd = ::open(path.c_str(), DIR_FLAGS | (follow_start ? 0 : O_NOFOLLOW));
    if (fd >= 0) {
        add_folder(fd, path, 0, bytes, split, buffers, meter);
        return bytes;
    }
    if (errno == ENOTDIR) {
        struct stat st;
        const int rc = follow_start ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
        if (rc == 0 && S_ISREG(st.st_mode)) bytes = static_cast<std::uint64_t>(st.st_size);
    }
    return bytes;
}

}  // namespace

std::uint64_t directory_size(const std::filesystem::path& path) {
    auto never_split = [](const std::string&, int) { return false; };
    ListingBuffers buffers;
    Meter no_activity;
    return size_from(path.native(), true, never_split, buffers, no_activity);
}

struct DirectorySizer::State {
    struct Job {
        std::uint64_t bytes = 0;
        int pending = 1;  // tasks of this folder not yet finished
    };
    struct Task {
        std::size_t job;
        std::string path;
        int depth;
    };

    Activity* activity = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> queue;
    std::deque<Job> jobs;
    // Read without the lock on the walk's hot path, written under it.
    std::atomic<unsigned> idle{0};
    std::atomic<std::size_t> queued{0};
    bool stopping = false;
    std::vector<std::thread> threads;
    ListingBuffers owner_buffers;  // for the owner's help inside wait()

    // Only hand a subfolder over when someone is waiting for work: splitting costs a lock and a
    // path-based open, walking in place costs nothing extra.
    bool should_split() const {
        return queued.load(std::memory_order_relaxed) < idle.load(std::memory_order_relaxed);
    }

    void run(Task task, ListingBuffers& buffers) {
        std::uint64_t bytes = 0;
        auto split = [&](const std::string& path, int depth) {
            if (!should_split()) return false;
            std::lock_guard lock(mutex);
            ++jobs[task.job].pending;
            // To the front: it belongs to a folder already under way, which the owner is likely
            // to wait for before the folders queued after it.
            queue.push_front(Task{task.job, path, depth});
            queued.store(queue.size(), std::memory_order_relaxed);
            changed.notify_all();
            return true;
        };
        Meter meter{activity};
        if (task.depth == 0) {
            bytes = size_from(std::move(task.path), false, split, buffers, meter);
        } else if (!meter.stopped()) {
            const int fd = ::open(task.path.c_str(), DIR_FLAGS | O_NOFOLLOW);
            if (fd >= 0) add_folder(fd, task.path, task.depth, bytes, split, buffers, meter);
        }
        meter.publish(bytes);
        std::lock_guard lock(mutex);
        Job& job = jobs[task.job];
        job.bytes += bytes;
        if (--job.pending == 0) changed.notify_all();
    }

    // Pops the next task; call with `lock` held.
    Task pop(std::unique_lock<std::mutex>&) {
        Task task = std::move(queue.front());
        queue.pop_front();
        queued.store(queue.size(), std::memory_order_relaxed);
        return task;
    }

    void helper_loop() {
        ListingBuffers buffers;
        std::unique_lock lock(mutex);
        for (;;) {
            if (!queue.empty()) {
                Task task = pop(lock);
                lock.unlock();
                run(std::move(task), buffers);
                lock.lock();
                continue;
            }
            if (stopping) return;
            ++idle;
            changed.wait(lock);
            --idle;
        }
    }
};

DirectorySizer::DirectorySizer(unsigned helpers, Activity* activity)
    : state_(std::make_unique<State>()) {
    state_->activity = activity;
    state_->threads.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i)
        state_->threads.emplace_back([s = state_.get()] { s->helper_loop(); });
}

DirectorySizer::~DirectorySizer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    for (auto& thread : state_->threads)
        thread.join();
}

std::size_t DirectorySizer::add(std::string folder) {
    std::lock_guard lock(state_->mutex);
    const std::size_t index = state_->jobs.size();
    state_->jobs.emplace_back();
    state_->queue.push_back(State::Task{index, std::move(folder), 0});
    state_->queued.store(state_->queue.size(), std::memory_order_relaxed);
    state_->changed.notify_all();
    return index;
}

std::uint64_t DirectorySizer::wait(std::size_t index) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    while (s.jobs[index].pending > 0) {
        if (!s.queue.empty()) {
            State::Task task = s.pop(lock);
            lock.unlock();
            s.run(std::move(task), s.owner_buffers);
            lock.lock();
            continue;
        }
        ++s.idle;
        s.changed.wait(lock);
        --s.idle;
    }
    return s.jobs[index].bytes;
}

unsigned DirectorySizer::default_helpers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 2 : cores;
}

}  // namespace kuv
