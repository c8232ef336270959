#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kuv {

/// Every reply and stored record keeps its keys in the order they were inserted.
using Json = nlohmann::ordered_json;

/// A 32-bit float written in the shortest form that reads back as the same 32-bit value
/// (12.3f gives 12.3, never 12.300000190734863); non-finite values become null.
Json json_f32(float value);

/// A 64-bit float written in shortest round-trip form (16.0, 6.300000000000001); non-finite
/// values become null.
Json json_f64(double value);

/// Compact one-line text of a reply. Invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_compact(const Json& value);

/// The JSON library's message without its "[json.exception.x.n] " tag.
std::string json_error_text(const std::exception& error);

/// Two-space pretty print, UTF-8 written as is, no final line break.
std::string dump_pretty(const Json& value);

}  // namespace kuv
