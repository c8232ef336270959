/*
 * Reads environment variables and derives from them, and from the system's link to the running
 * program, where the user's configuration and the program's own files are. Lookups that find
 * nothing usable return an empty result instead of throwing.
 */
#include "core/support/environment.h"

#include <cstdlib>

#include "core/support/utf8.h"

namespace kuv {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
    // Nothing in this program calls setenv after start-up, so getenv is safe from any thread.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> MapEnvironment::get(const std::string& name) const {
    auto it = vars_.find(name);
    // Applies the same UTF-8 check as the process environment, so a fixed set of variables behaves
    // like the real one.
    if (it == vars_.end() || !is_valid_utf8(it->second)) return std::nullopt;
    return it->second;
}

std::optional<std::filesystem::path> user_config_folder(const Environment& env) {
    if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
        return std::filesystem::path(*xdg);
    if (auto home = env.get("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> own_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !path.is_absolute()) return std::nullopt;
    return path;
}

std::vector<std::filesystem::path> own_program_files() {
    std::vector<std::filesystem::path> files;
    const auto own = own_executable();
    if (!own) return files;
    files.push_back(*own);
    for (const char* name : {"kuv", "kuv-desktop"}) {
        const auto sibling = own->parent_path() / name;
        std::error_code ec;
        // The program itself is already listed, so it is skipped here: running as kuv can add only
        // kuv-desktop. With the error code, a missing sibling is just false.
        if (sibling != *own && std::filesystem::is_regular_file(sibling, ec))
            files.push_back(sibling);
    }
    return files;
}

}  // namespace kuv
