#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/support/json.h"

namespace kuv {

class Reply;

/// What a reply can be built from: anything a JSON value can.
template <class T>
concept JsonValue =
    !std::is_same_v<std::remove_cvref_t<T>, Reply> && std::is_constructible_v<Json, T>;

/// A command's reply value. Replies are built as JSON values; a reply too large to build as a
/// tree cheaply (the vault's list of every stored item) is written straight as its compact
/// text. Front ends that only pass the reply on take `text()`; those that read it take `json()`.
class Reply {
  public:
    /// Any JSON value is a reply.
    template <JsonValue T>
    Reply(T&& value) : value_(std::forward<T>(value)) {}

    /// A reply already written as compact JSON, exactly as `dump_compact` writes its value.
    static Reply from_compact_text(std::string text);

    /// The compact one-line JSON text; a value is printed on first use.
    const std::string& text() const;

    /// The value; a reply written as text is read back on first use.
    const Json& json() const;

  private:
    Reply() = default;

    mutable std::optional<Json> value_;
    mutable std::optional<std::string> text_;
};

}  // namespace kuv
