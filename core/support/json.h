#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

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

/// How deep arrays and objects may nest in JSON that comes from outside (a page, a pipe, the
/// command line). Copying, printing and comparing a value recurse once per level, so a value
/// nested thousands deep would exhaust the stack; no request needs more than a few levels.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

/// Parses JSON from outside. Every way it can be unusable is an error text, never an exception
/// or a crash later: bad syntax, invalid UTF-8, a number beyond the range of a double (1e400)
/// and nesting deeper than MAX_JSON_DEPTH, which is refused before any deeper level is built.
Result<Json> parse_json_input(std::string_view text);

/// Two-space pretty print, UTF-8 written as is, no final line break.
std::string dump_pretty(const Json& value);

/// How many bytes at the start of `text` stand in a JSON string as they are: up to the first
/// quote, backslash or control character. Eight bytes at a time, for large texts.
std::size_t json_plain_prefix(std::string_view text);

/// Appends `text` as a JSON string, exactly as `dump_compact` writes a string value: quotes,
/// backslashes and control characters escaped, other UTF-8 as is, invalid UTF-8 replaced. For
/// replies and files too large to build as a tree first.
void append_json_string(std::string& out, std::string_view text);

/// A JSON array of the records' own `to_json`, in their order.
template <class T>
Json json_list(const std::vector<T>& items) {
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(to_json(item));
    return list;
}

}  // namespace kuv
