#pragma once

#include <string_view>

#include "core/security/plist_value.h"
#include "core/support/result.h"

namespace kuv {

/// Reads the old text encoding of property lists: dictionaries `{ key = value; }`, arrays
/// `( a, b )`, quoted and unquoted strings, `<hex data>`, the typed `<*B…>`/`<*I…>`/`<*R…>`
/// forms, comments, and a root dictionary written without braces. Strings come out as UTF-8,
/// with invalid sequences replaced. Never throws; nesting deeper than MAX_PLIST_DEPTH fails.
Result<PlistValue> parse_text_plist(std::string_view text);

}  // namespace kuv
