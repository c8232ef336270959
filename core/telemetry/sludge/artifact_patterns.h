#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kuv {

/// One row of the artefact table: a folder with exactly this name is regenerable build output.
struct ArtifactPattern {
    std::string_view folder_name;
    std::string_view pattern_type;
};

/// Tried in order; the first equal name wins. Names compare byte for byte, case-sensitive.
inline constexpr std::array<ArtifactPattern, 8> ARTIFACT_PATTERNS{{
    {"target", "cargo_target"},
    {"node_modules", "npm_node_modules"},
    {"DerivedData", "xcode_derived_data"},
    {".venv", "python_venv"},
    {"venv", "python_venv"},
    {"__pycache__", "python_cache"},
    {".gradle", "gradle_cache"},
    {".pytest_cache", "pytest_cache"},
}};

/// Folders below HOME searched when no target folder is given, in this order.
inline constexpr std::array<std::string_view, 7> STANDARD_PROJECT_ROOTS{
    "dev", "Projects", "Code", "src", "workspace", "repos", "Library/Developer/Xcode/DerivedData",
};

/// The pattern type of a folder named `name`, or nothing when it is not an artefact.
std::optional<std::string_view> artifact_pattern_type(std::string_view name);

/// True for the system and tool folders of a home directory that the walk never enters when they
/// sit directly below the walked root.
bool skipped_below_root(std::string_view name);

/// The place below the home folder that a tool manages for the person (version managers, package
/// manager stores, pipx, editor extensions, caches, KUV's own folder), when `below_home` (a path
/// relative to the home folder, "/" between components) lies in one: its first one or two
/// components, e.g. ".nvm" or ".local/pipx". Whatever such a tool keeps there, even a folder
/// named like build output, belongs to the tool and not to a project.
std::optional<std::string_view> tool_place(std::string_view below_home);

}  // namespace kuv
