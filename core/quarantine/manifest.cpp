#include "core/quarantine/manifest.h"

#include "core/quarantine/file_ops.h"

namespace kuv {

Json to_json(const QuarantineEntry& entry) {
    Json out = Json::object();
    out["id"] = entry.id;
    out["original_path"] = entry.original_path;
    out["quarantine_path"] = entry.quarantine_path;
    out["timestamp"] = entry.timestamp;
    out["size_bytes"] = entry.size_bytes;
    out["item_type"] = entry.item_type;
    return out;
}

std::vector<QuarantineEntry> load_manifest(const std::filesystem::path&) {
    return {};
}

Result<void> save_manifest(const std::filesystem::path& manifest_path,
                           const std::vector<QuarantineEntry>& entries) {
    return save_manifest(manifest_path, entries, real_file_ops());
}

Result<void> save_manifest(const std::filesystem::path&, const std::vector<QuarantineEntry>&,
                           FileOps&) {
    return fail("not implemented yet");
}

}  // namespace kuv
