#include "core/telemetry/sludge/directory_size.h"

#include <deque>

#include "core/support/entry_status.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

std::uint64_t size_below(const fs::path& path, bool follow_start, Activity* activity = nullptr) {
    std::error_code ec;
    const auto start = follow_start ? fs::status(path, ec) : entry_status(path, ec);
    if (ec) return 0;
    if (start.type() == fs::file_type::regular) {
        const auto size = fs::file_size(path, ec);
        return ec ? 0 : static_cast<std::uint64_t>(size);
    }
    if (start.type() != fs::file_type::directory) return 0;
    std::uint64_t bytes = 0;
    // Links and junctions are listed but never entered; unreadable folders are skipped. The
    // iterator itself would descend into a junction, so every entry that is not a real folder
    // is told not to.
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (activity != nullptr && activity->cancelled()) break;
        const auto status = entry_status(*it, ec);
        if (status.type() != fs::file_type::directory) it.disable_recursion_pending();
        if (ec) {
            ec.clear();
            continue;
        }
        if (status.type() == fs::file_type::regular) {
            const auto size = it->file_size(ec);
            if (!ec) bytes += static_cast<std::uint64_t>(size);
            ec.clear();
        } else if (status.type() == fs::file_type::directory &&
                   it.depth() + 1 >= SIZE_DEPTH_LIMIT) {
            it.disable_recursion_pending();
        }
    }
    if (activity != nullptr) activity->add_bytes(bytes);
    return bytes;
}

}  // namespace

std::uint64_t directory_size(const std::filesystem::path& path) {
    return size_below(path, true);
}

// Sequential here: each folder is sized when it is waited for.
struct DirectorySizer::State {
    std::deque<std::string> folders;
    Activity* activity = nullptr;
};

DirectorySizer::DirectorySizer(unsigned, Activity* activity) : state_(std::make_unique<State>()) {
    state_->activity = activity;
}

DirectorySizer::~DirectorySizer() = default;

std::size_t DirectorySizer::add(std::string folder) {
    state_->folders.push_back(std::move(folder));
    return state_->folders.size() - 1;
}

std::uint64_t DirectorySizer::wait(std::size_t index) {
    return size_below(std::filesystem::u8path(state_->folders.at(index)), false, state_->activity);
}

unsigned DirectorySizer::default_helpers() {
    return 0;
}

}  // namespace kuv
