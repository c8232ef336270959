/*
 * Reads job files under a size cap, lists folders and splits file names, turning each refusal of
 * the reader into a failure text.
 */
#include "core/security/entry_file.h"

#include "core/support/file_read.h"

namespace kuv {

Result<std::string> read_entry_file(const std::filesystem::path& file) {
    auto read = read_regular_file(file, ReadRules{.max_bytes = MAX_ENTRY_FILE_BYTES});
    switch (read.refusal) {
        case ReadRefusal::none:
            return std::move(read.bytes);
        case ReadRefusal::not_regular:
            return fail("not a regular file");
        case ReadRefusal::too_large:
            return fail(std::string(TOO_LARGE_TO_READ));
        default:
            return fail(read.error.message());
    }
}

std::string file_extension(const std::string& name) {
    if (name == "." || name == "..") return {};
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" has none, while "a.b.plist"
    // gives "plist". file_stem uses the same test, so the two agree on where a name splits.
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string file_stem(const std::string& name) {
    if (name == "." || name == "..") return name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return entries;
    for (const std::filesystem::directory_iterator end; it != end;) {
        entries.push_back(it->path());
        // The error code form is used because a plain ++ would throw on a failed read; the entries
        // gathered so far are still returned.
        it.increment(ec);
        if (ec) break;
    }
    return entries;
}

}  // namespace kuv
