#include "core/quarantine/quarantine.h"

namespace kuv {

Result<QuarantineEntry> quarantine_item(const Vault& vault, const std::filesystem::path& item,
                                        std::string_view item_type, const Clock& clock) {
    return quarantine_item(vault, item, item_type, clock, real_file_ops());
}

Result<QuarantineEntry> quarantine_item(const Vault&, const std::filesystem::path&,
                                        std::string_view, const Clock&, FileOps&) {
    return fail("not implemented yet");
}

Result<std::string> restore_item(const Vault& vault, std::string_view id) {
    return restore_item(vault, id, real_file_ops());
}

Result<std::string> restore_item(const Vault&, std::string_view, FileOps&) {
    return fail("not implemented yet");
}

}  // namespace kuv
