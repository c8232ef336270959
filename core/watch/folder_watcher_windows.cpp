/*
 * Refuses every request for a folder watcher with one fixed error.
 */
#include "core/watch/folder_watcher.h"

namespace kuv {

Result<std::unique_ptr<FolderWatcher>> make_folder_watcher(BatchTiming) {
    return fail("Watching folders is not available on Windows yet.");
}

}  // namespace kuv
