#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

namespace kuv {

/// Largest job file read. Real launch agents, autostart entries and units are a few kilobytes;
/// the cap keeps a huge file dropped into a watched folder from exhausting memory.
inline constexpr std::size_t MAX_ENTRY_FILE_BYTES = 4u << 20;

/// The failure text of a job file (or a property list inside it) beyond what the readers take:
/// larger than MAX_ENTRY_FILE_BYTES, or expanding or nesting past their limits. Such a file is
/// reported rather than skipped, so padding a job cannot hide it.
inline constexpr std::string_view TOO_LARGE_TO_READ = "too large to read";

/// Whether a reader's failure is TOO_LARGE_TO_READ.
inline bool is_too_large(const std::string& error) {
    return error == TOO_LARGE_TO_READ;
}

/// The folder's entries in listing order; an unreadable folder gives none, and an entry that
/// cannot be read ends the listing there. Never fails.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder);

/// The bytes of a job file, following links. Only regular files are read, and the open never
/// blocks (a FIFO named like a job file would otherwise stall the scan forever). Files larger
/// than MAX_ENTRY_FILE_BYTES fail with TOO_LARGE_TO_READ.
Result<std::string> read_entry_file(const std::filesystem::path& file);

/// The text after the last "." of a file name; none (empty) when the name has no dot or its
/// only dot is its first character, and for "." and "..".
std::string file_extension(const std::string& name);

/// The file name up to its last "."; the whole name when it has no extension.
std::string file_stem(const std::string& name);

}  // namespace kuv
