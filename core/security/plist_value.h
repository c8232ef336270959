#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kuv {

/// One node of a property-list value tree, whichever encoding it was read from.
struct PlistValue {
    enum class Kind { String, Boolean, Integer, Real, Date, Data, Uid, Array, Dictionary };

    Kind kind = Kind::String;
    std::string text;               ///< String: the text; Data: the raw bytes
    bool boolean = false;           ///< Boolean
    std::int64_t integer = 0;       ///< Integer and Uid
    double real = 0;                ///< Real; Date: seconds since 2001-01-01 UTC
    std::vector<PlistValue> items;  ///< Array elements; Dictionary values, parallel to `keys`
    std::vector<std::string> keys;  ///< Dictionary keys, in file order

    bool is_dictionary() const { return kind == Kind::Dictionary; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_string() const { return kind == Kind::String; }
    bool is_boolean() const { return kind == Kind::Boolean; }

    /// The value of a dictionary key (the last one when a key repeats), or nullptr.
    const PlistValue* find(std::string_view key) const;

    static PlistValue string(std::string value);
    static PlistValue dictionary();
    static PlistValue array();
};

/// Deepest nesting the readers accept; real launchd jobs use three or four levels, and a limit
/// keeps hostile files from exhausting the stack of the readers and of the tree's destructor.
inline constexpr std::size_t MAX_PLIST_DEPTH = 256;

}  // namespace kuv
