#include "core/quarantine/vault.h"

#include <fmt/format.h>

#include <system_error>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/support/utf8.h"

namespace kuv {

namespace {

std::string home_from(const Environment& env, const char* first, const char* second) {
    if (auto value = env.get(first)) return *value;
    if (auto value = env.get(second)) return *value;
    return ".";
}

}  // namespace

std::filesystem::path vault_folder(const Environment& env) {
    // One piece with a forward slash, so on Windows the path mixes separators as users see it.
    return std::filesystem::path(home_from(env, "USERPROFILE", "HOME")) / ".kuv/quarantine";
}

Result<Vault> open_vault(const Environment& env) {
    const std::filesystem::path dir = vault_folder(env);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ec.message());
#ifndef _WIN32
    // Run as root, KUV would move items as root into a folder that someone else controls.
    struct stat st {};
    if (::geteuid() == 0 && ::stat(dir.c_str(), &st) == 0 && st.st_uid != 0) {
        return fail(fmt::format(
            "The vault folder {} belongs to another user; running as root, KUV does not use it",
            path_text(dir)));
    }
#endif
    return Vault{dir, dir / "manifest.json"};
}

std::string vault_display_path(const Environment& env) {
    // HOME before USERPROFILE here: the shown folder follows the shell's idea of home.
    return path_text(std::filesystem::path(home_from(env, "HOME", "USERPROFILE")) / ".kuv" /
                     "quarantine");
}

}  // namespace kuv
