#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "core/quarantine/file_ops.h"

namespace kuv::detail {

/// How a move ended, for callers that keep the manifest in step with the data.
struct MoveOutcome {
    std::error_code error;
    /// The destination holds the whole item: true on success, and also when a folder was copied
    /// completely but its source could only be partly removed (the copy is then the one
    /// complete version and must stay listed).
    bool destination_complete = false;
    /// The move was a plain rename, so renaming back undoes it.
    bool renamed = false;
};

MoveOutcome move_item(const std::filesystem::path& from, const std::filesystem::path& to,
                      FileOps& ops);

}  // namespace kuv::detail
