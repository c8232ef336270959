#pragma once

#include <expected>
#include <string>

namespace kuv {

/// Expected failures travel as values carrying their display text; exceptions are for broken
/// invariants only.
template <class T>
using Result = std::expected<T, std::string>;

/// Shorthand for the failing side of a Result.
inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace kuv
