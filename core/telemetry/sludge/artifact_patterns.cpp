#include "core/telemetry/sludge/artifact_patterns.h"

namespace kuv {
namespace {

constexpr std::array<std::string_view, 6> SKIPPED_NAMES{
    "Library", "Applications", ".Trash", "Movies", "Music", "Pictures",
};

// Tool homes come with suffixes (".cargo-old", ".gemini_cli"), so these match as prefixes.
constexpr std::array<std::string_view, 3> SKIPPED_PREFIXES{".gemini", ".rustup", ".cargo"};

}  // namespace

std::optional<std::string_view> artifact_pattern_type(std::string_view name) {
    for (const auto& row : ARTIFACT_PATTERNS) {
        if (row.folder_name == name) return row.pattern_type;
    }
    return std::nullopt;
}

bool skipped_below_root(std::string_view name) {
    for (auto skipped : SKIPPED_NAMES) {
        if (name == skipped) return true;
    }
    for (auto prefix : SKIPPED_PREFIXES) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace kuv
