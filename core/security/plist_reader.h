#pragma once

#include <filesystem>
#include <string_view>

#include "core/security/plist_value.h"
#include "core/support/result.h"

namespace kuv {

/// Reads a property list in any of its three encodings: binary ("bplist"), XML (UTF-8 or
/// UTF-16, line ends read as LF), or the old text form. Strings come out as UTF-8 with invalid
/// sequences replaced. Fails on malformed input; input larger than MAX_ENTRY_FILE_BYTES,
/// nested deeper than MAX_PLIST_DEPTH or expanding past the binary reader's node limit fails
/// with TOO_LARGE_TO_READ. Linear in the size of the value tree.
Result<PlistValue> parse_plist(std::string_view bytes);

/// Reads and parses one property-list file (see read_entry_file for what is refused).
Result<PlistValue> read_plist_file(const std::filesystem::path& file);

}  // namespace kuv
