#include "core/quarantine/file_ops.h"

namespace kuv {

std::error_code FileOps::rename_noreplace(const std::filesystem::path&,
                                          const std::filesystem::path&) {
    return std::make_error_code(std::errc::function_not_supported);
}
std::error_code FileOps::rename_replace(const std::filesystem::path&,
                                        const std::filesystem::path&) {
    return std::make_error_code(std::errc::function_not_supported);
}
std::error_code FileOps::copy_file(const std::filesystem::path&, const std::filesystem::path&) {
    return std::make_error_code(std::errc::function_not_supported);
}
std::error_code FileOps::copy_symlink(const std::filesystem::path&, const std::filesystem::path&) {
    return std::make_error_code(std::errc::function_not_supported);
}
std::error_code FileOps::create_directory(const std::filesystem::path&) {
    return std::make_error_code(std::errc::function_not_supported);
}
std::error_code FileOps::remove_all(const std::filesystem::path&) {
    return std::make_error_code(std::errc::function_not_supported);
}
std::error_code FileOps::write_synced(const std::filesystem::path&, std::string_view) {
    return std::make_error_code(std::errc::function_not_supported);
}

FileOps& real_file_ops() {
    static FileOps ops;
    return ops;
}

}  // namespace kuv
