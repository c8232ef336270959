#include "core/telemetry/sludge/folder_users.h"

namespace kuv {

// Windows has no cheap table of every process's working folder and open files (it would take
// the restart manager or a handle walk per folder), so no folder counts as in use there.
FolderUsers FolderUsers::read_live() {
    return {};
}

}  // namespace kuv
