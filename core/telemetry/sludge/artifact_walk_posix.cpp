#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

#include "core/support/unique_fd.h"
#include "core/telemetry/sludge/artifact_walk_rules.h"
#include "core/telemetry/sludge/folder_listing.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

FileId id_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<TimePoint> modification_time(const struct stat& st) {
    const auto since_epoch =
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(since_epoch));
}

class ArtifactWalk {
  public:
    ArtifactWalk(DirectorySizer& sizer, Activity& activity, fs::path root,
                 const std::optional<WalkFence>& fence)
        : sizer_(sizer), activity_(activity), root_(std::move(root)), fence_(fence) {}

    // Lists the open folder `fd` (closed here), entered by `entered` (empty for the root), whose
    // entries lie at `depth`; `path` names it.
    void walk(int fd, std::string& path, int depth, std::string_view entered = {}) {
        if (activity_.cancelled()) {
            ::close(fd);
            return;
        }
        levels_.push_back(Level{fd, std::nullopt, entered});
        activity_.add_folders(1);
        list_folder(
            fd, buffers_.at(static_cast<std::size_t>(depth)),
            [&](const char* entry_name, unsigned char type) {
                const std::string_view name = entry_name;
                struct stat st;
                bool have_stat = false;
                if (type == DT_UNKNOWN) {
                    if (::fstatat(fd, entry_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
                    if (!S_ISDIR(st.st_mode)) return;
                    have_stat = true;
                } else if (type != DT_DIR) {
                    return;  // files and links (also links to folders) are never examined
                }
                const WalkStep step = walk_step(name, depth);
                if (step.kind == WalkStep::Kind::skip) return;
                const auto fence_id = [&]() -> std::optional<FileId> {
                    have_stat = ::fstatat(fd, entry_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                    if (!have_stat) return std::nullopt;
                    return id_of(st);
                };
                if (is_fenced(fence_, name, fence_id)) return;

                const std::size_t mark = path.size();
                if (!path.empty() && path.back() != '/') path += '/';
                path += name;
                if (step.kind == WalkStep::Kind::candidate) {
                    if (!have_stat)
                        have_stat = ::fstatat(fd, entry_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                    candidates_.push_back(WalkCandidate{
                        path, step.pattern_type, have_stat ? modification_time(st) : std::nullopt,
                        sizer_.add(path), have_stat ? judged(name, st) : JudgedItem{}});
                    activity_.add_artifact();
                } else {
                    const int child = ::openat(fd, entry_name, DIR_FLAGS | O_NOFOLLOW);
                    if (child >= 0) walk(child, path, depth + 1, name);
                }
                path.resize(mark);
            });
        levels_.pop_back();
        ::close(fd);
    }

    std::vector<WalkCandidate>& candidates() { return candidates_; }

  private:
    // An open folder on the way down from the root, and which object it is (looked up only
    // once an artefact is met below it).
    struct Level {
        int fd;
        std::optional<FileId> id;
        std::string_view name;  ///< valid while the folder is walked: its listing buffer holds it
    };

    // The artefact `name` (described by `st`) in the innermost open folder, with the identity of
    // every folder from the root down to it, so the move can reach exactly this folder again.
    JudgedItem judged(std::string_view name, const struct stat& st) {
        JudgedItem out;
        out.root = root_;
        for (auto& level : levels_) {
            if (!level.id) {
                struct stat folder;
                if (::fstat(level.fd, &folder) != 0) return {};
                level.id = id_of(folder);
            }
            out.chain.push_back(*level.id);
            if (!level.name.empty()) out.names.emplace_back(level.name);
        }
        out.names.emplace_back(name);
        out.chain.push_back(id_of(st));
        return out;
    }

    DirectorySizer& sizer_;
    Activity& activity_;
    fs::path root_;
    const std::optional<WalkFence>& fence_;
    ListingBuffers buffers_;
    std::vector<Level> levels_;
    std::vector<WalkCandidate> candidates_;
};

}  // namespace

std::optional<std::vector<WalkCandidate>> walk_for_artifacts(const fs::path& root,
                                                             const std::optional<WalkFence>& fence,
                                                             DirectorySizer& sizer,
                                                             Activity& activity) {
    // The root itself is followed when it is a link; nothing below it is.
    const int fd = ::open(root.c_str(), DIR_FLAGS);
    if (fd < 0) return std::nullopt;
    ArtifactWalk walk(sizer, activity, root, fence);
    std::string path = root.native();
    walk.walk(fd, path, 1);
    return std::move(walk.candidates());
}

}  // namespace kuv
