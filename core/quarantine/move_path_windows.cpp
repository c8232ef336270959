#include <vector>

#include "core/quarantine/move_detail.h"
#include "core/quarantine/quarantine.h"

namespace kuv {

namespace {

namespace fs = std::filesystem;

// The entry itself, not what a link or junction points to.
std::error_code lstat_path(const fs::path& path, fs::file_status& st) {
    std::error_code ec;
    st = fs::symlink_status(path, ec);
    return ec;
}

bool is_dir(const fs::file_status& st) {
    return st.type() == fs::file_type::directory;
}
bool is_link(const fs::file_status& st) {
    return st.type() == fs::file_type::symlink;
}
bool is_regular(const fs::file_status& st) {
    return st.type() == fs::file_type::regular;
}

std::error_code copy_tree_impl(const std::filesystem::path& from, const std::filesystem::path& to,
                               FileOps& ops);

// Fills the freshly created folder `to` with the tree under `from`.
std::error_code copy_contents(const std::filesystem::path& from, const std::filesystem::path& to,
                              FileOps& ops) {
    fs::file_status dir_st;
    if (auto ec = lstat_path(from, dir_st)) return ec;
    std::error_code ec;
    std::filesystem::directory_iterator it(from, ec);
    if (ec) return ec;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return ec;
        const auto& source = it->path();
        const auto target = to / source.filename();
        fs::file_status st;
        if (auto err = lstat_path(source, st)) return err;
        std::error_code step;
        if (is_dir(st)) {
            step = copy_tree_impl(source, target, ops);
        } else if (is_link(st)) {
            // Links travel as links: following them could copy a whole disk or loop forever.
            step = ops.copy_symlink(source, target);
        } else if (is_regular(st)) {
            step = ops.copy_file(source, target);
        } else {
            // Sockets, pipes and device nodes cannot be carried across file systems faithfully.
            step = std::make_error_code(std::errc::operation_not_supported);
        }
        if (step) return step;
    }
    if (ec) return ec;
    // Attributes last, so a read-only folder could still be filled.
    std::error_code ignored;
    const auto written = fs::last_write_time(from, ignored);
    if (!ignored) fs::last_write_time(to, written, ignored);
    fs::permissions(to, dir_st.permissions(), ignored);
    return {};
}

std::error_code copy_tree_impl(const std::filesystem::path& from, const std::filesystem::path& to,
                               FileOps& ops) {
    if (auto ec = ops.create_directory(to)) return ec;
    return copy_contents(from, to, ops);
}

}  // namespace

namespace detail {

MoveOutcome move_item(const std::filesystem::path& from, const std::filesystem::path& to,
                      FileOps& ops) {
    const std::error_code renamed = ops.rename_noreplace(from, to);
    if (!renamed) return {{}, true, true};
    // Only a move across file systems may fall back to copying; any other refusal (a folder
    // into itself, a full disk, a permission) is the answer as it stands.
    if (renamed != std::errc::cross_device_link) return {renamed, false, false};

    fs::file_status st;
    if (auto ec = lstat_path(from, st)) return {ec, false, false};
    std::error_code copied;
    if (is_dir(st)) {
        // Creating the top folder claims the destination; if it is taken, nothing is ours.
        if (auto ec = ops.create_directory(to)) return {ec, false, false};
        copied = copy_contents(from, to, ops);
    } else if (is_link(st)) {
        copied = ops.copy_symlink(from, to);
    } else if (is_regular(st)) {
        copied = ops.copy_file(from, to);
    } else {
        return {std::make_error_code(std::errc::operation_not_supported), false, false};
    }
    if (copied) {
        // A file or link copy creates its target exclusively: EEXIST means it was never ours.
        // Anything else may have left a partial copy, which goes; the source is untouched.
        if (is_dir(st) || copied != std::errc::file_exists) ops.remove_all(to);
        return {copied, false, false};
    }
    // The copy is complete; only now may the source go.
    if (auto removed = ops.remove_all(from)) {
        if (is_dir(st)) {
            // A folder may be partly gone by now, so the copy is the one complete version.
            return {removed, true, false};
        }
        // A file or link is removed whole or not at all: drop the copy, keep the original.
        ops.remove_all(to);
        return {removed, false, false};
    }
    return {{}, true, false};
}

}  // namespace detail

Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to,
                       FileOps& ops) {
    const auto outcome = detail::move_item(from, to, ops);
    if (outcome.error) return fail(outcome.error.message());
    return {};
}

Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                       FileOps& ops) {
    if (auto ec = copy_tree_impl(from, to, ops)) return fail(ec.message());
    return {};
}

Result<std::uint64_t> item_size(const std::filesystem::path& path) {
    fs::file_status st;
    if (auto ec = lstat_path(path, st)) return fail(ec.message());
    if (!is_dir(st)) {
        std::error_code ec;
        const auto size = is_regular(st) ? fs::file_size(path, ec) : 0;
        return ec ? 0 : static_cast<std::uint64_t>(size);
    }
    // An explicit stack: build trees can be deeper than is comfortable for recursion.
    std::uint64_t total = 0;
    std::vector<std::filesystem::path> pending{path};
    while (!pending.empty()) {
        const auto dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec);
        if (ec) continue;
        for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            fs::file_status entry;
            if (lstat_path(it->path(), entry)) continue;
            if (is_dir(entry)) {
                pending.push_back(it->path());
            } else if (is_regular(entry)) {
                std::error_code size_ec;
                const auto size = fs::file_size(it->path(), size_ec);
                if (!size_ec) total += static_cast<std::uint64_t>(size);
            }
        }
    }
    return total;
}

}  // namespace kuv
