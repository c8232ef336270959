#include "core/quarantine/vault.h"

#include <system_error>

#include "core/support/utf8.h"

namespace kuv {

namespace {

std::string home_from(const Environment& env, const char* first, const char* second) {
    if (auto value = env.get(first)) return *value;
    if (auto value = env.get(second)) return *value;
    return ".";
}

}  // namespace

Result<Vault> open_vault(const Environment& env) {
    // One piece with a forward slash, so on Windows the path mixes separators as users see it.
    const std::filesystem::path dir =
        std::filesystem::path(home_from(env, "USERPROFILE", "HOME")) / ".kuv/quarantine";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    return Vault{dir, dir / "manifest.json"};
}

std::string vault_display_path(const Environment& env) {
    // HOME before USERPROFILE here: the shown folder follows the shell's idea of home.
    return path_text(std::filesystem::path(home_from(env, "HOME", "USERPROFILE")) / ".kuv" /
                     "quarantine");
}

}  // namespace kuv
