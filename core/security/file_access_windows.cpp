#include "core/security/file_access.h"

namespace kuv {

// Windows keeps access in lists, not in an owner and mode; the Linux rules that read them
// never apply there.
std::optional<EntryAccess> entry_access(const std::filesystem::path&) {
    return std::nullopt;
}

}  // namespace kuv
