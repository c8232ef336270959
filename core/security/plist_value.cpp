/*
 * Provides key lookup in dictionary nodes and small factories for string, dictionary and array
 * nodes.
 */
#include "core/security/plist_value.h"

namespace kuv {

const PlistValue* PlistValue::find(std::string_view key) const {
    if (kind != Kind::Dictionary) return nullptr;
    // Searching backwards makes the last duplicate win: keys a, b, a return items[2] for "a". The
    // pointer refers into items, so changing that vector can invalidate it.
    for (std::size_t i = keys.size(); i-- > 0;) {
        if (keys[i] == key && i < items.size()) return &items[i];
    }
    return nullptr;
}

PlistValue PlistValue::string(std::string value) {
    PlistValue v;
    v.kind = Kind::String;
    v.text = std::move(value);
    return v;
}

PlistValue PlistValue::dictionary() {
    PlistValue v;
    v.kind = Kind::Dictionary;
    return v;
}

PlistValue PlistValue::array() {
    PlistValue v;
    v.kind = Kind::Array;
    return v;
}

}  // namespace kuv
