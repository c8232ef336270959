/*
 * Each function here returns a failed Result without reading its arguments or touching the disk,
 * so callers must handle the error path.
 */
#include "core/quarantine/quarantine.h"

namespace kuv {

Result<void> move_path(const std::filesystem::path&, const std::filesystem::path&, FileOps&) {
    return fail("not implemented yet");
}

Result<void> copy_tree(const std::filesystem::path&, const std::filesystem::path&, FileOps&) {
    return fail("not implemented yet");
}

Result<std::uint64_t> item_size(const std::filesystem::path&) {
    return fail("not implemented yet");
}

}  // namespace kuv
