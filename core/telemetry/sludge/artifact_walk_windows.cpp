/*
 * Gathers artefact candidates by depth-first recursion, each entry passing the type check,
 * `walk_step` and the fence in that order. A candidate is recorded and handed to the sizer but not
 * entered; any other accepted folder is recursed into. The whole recursion appends to one vector,
 * so a cancelled walk still returns what it had found.
 */
#include <system_error>

#include "core/support/utf8.h"
#include "core/telemetry/sludge/artifact_walk_rules.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

std::optional<TimePoint> modification_time(const fs::path& folder) {
    std::error_code ec;
    const auto written = fs::last_write_time(folder, ec);
    if (ec) return std::nullopt;
    return std::chrono::time_point_cast<TimePoint::duration>(
        std::chrono::file_clock::to_sys(written));
}

// The folders at `depth` below the root, in listing order; links and junctions (also to
// folders) are never examined.
void walk(const fs::path& folder, int depth, std::vector<WalkCandidate>& found,
          const std::optional<WalkFence>& fence, DirectorySizer& sizer, Activity& activity) {
    // Asked once per folder: a listing already under way runs to its end, but no further subfolder
    // is opened.
    if (activity.cancelled()) return;
    activity.add_folders(1);
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // `ec` is local to each call, so a failed open or increment ends this folder only and the
    // parent's listing goes on.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const auto status = entry_status(*it, ec);
        if (ec) {
            ec.clear();
            continue;
        }
        if (status.type() != fs::file_type::directory) continue;
        const fs::path& path = it->path();
        const WalkStep step = walk_step(path_text(path.filename()), depth);
        if (step.kind == WalkStep::Kind::skip) continue;
        const auto id_of = [&]() -> std::optional<FileId> {
            std::error_code id_ec;
            const EntryInfo entry = entry_info(path, id_ec);
            if (id_ec) return std::nullopt;
            return entry.id;
        };
        if (is_fenced(fence, path.filename().native(), id_of)) continue;
        if (step.kind == WalkStep::Kind::candidate) {
            // `size_job` keeps the index that `sizer.wait` takes later for this folder's bytes.
            found.push_back(WalkCandidate{.location = path,
                                          .pattern_type = step.pattern_type,
                                          .modified = modification_time(path),
                                          .size_job = sizer.add(path_text(path)),
                                          .judged = {}});
            activity.add_artifact();
        } else {
            walk(path, depth + 1, found, fence, sizer, activity);
        }
    }
}

}  // namespace

std::optional<std::vector<WalkCandidate>> walk_for_artifacts(const fs::path& root,
                                                             const std::optional<WalkFence>& fence,
                                                             DirectorySizer& sizer,
                                                             Activity& activity) {
    std::error_code ec;
    // `is_directory` follows links, so a linked root is walked; an error reads as false and gives
    // nothing.
    if (!fs::is_directory(root, ec)) return std::nullopt;
    std::vector<WalkCandidate> found;
    walk(root, 1, found, fence, sizer, activity);
    return found;
}

}  // namespace kuv
