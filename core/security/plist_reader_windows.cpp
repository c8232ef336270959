/*
 * Parses only the old text form of property lists, refusing binary and XML input with an error
 * that names the encoding. The size limit is checked before any content is looked at.
 */
#include "core/security/entry_file.h"
#include "core/security/plist_reader.h"
#include "core/security/text_plist.h"

namespace kuv {

Result<PlistValue> parse_plist(std::string_view bytes) {
    if (bytes.size() > MAX_ENTRY_FILE_BYTES) return fail(std::string(TOO_LARGE_TO_READ));
    if (bytes.starts_with("bplist")) return fail("binary property lists are not read on Windows");
    // Skips a byte-order mark and blanks only to peek at the first real character; the parser
    // still receives the bytes from the start.
    std::size_t i = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (i < bytes.size() &&
           (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    if (bytes.substr(i).starts_with("<")) {
        return fail("XML property lists are not read on Windows");
    }
    return parse_text_plist(bytes);
}

Result<PlistValue> read_plist_file(const std::filesystem::path& file) {
    auto bytes = read_entry_file(file);
    if (!bytes) return fail(bytes.error());
    return parse_plist(*bytes);
}

}  // namespace kuv
