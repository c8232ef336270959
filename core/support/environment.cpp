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
    if (it == vars_.end() || !is_valid_utf8(it->second)) return std::nullopt;
    return it->second;
}

}  // namespace kuv
