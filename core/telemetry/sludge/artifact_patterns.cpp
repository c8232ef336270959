#include "core/telemetry/sludge/artifact_patterns.h"

namespace kuv {
namespace {

constexpr std::array<std::string_view, 6> SKIPPED_NAMES{
    "Library", "Applications", ".Trash", "Movies", "Music", "Pictures",
};

// Tool homes come with suffixes (".cargo-old", ".gemini_cli"), so these match as prefixes.
constexpr std::array<std::string_view, 3> SKIPPED_PREFIXES{".gemini", ".rustup", ".cargo"};

// Folders directly below the home folder that belong to a tool: language and version managers,
// package stores and caches, editors and their extensions, sandboxed app data, KUV itself.
// Names ending in "*" match as prefixes (".vscode-server", ".vscode-oss", ".cursor-server").
constexpr std::array<std::string_view, 45> TOOL_PLACES{
    ".nvm",         ".npm",       ".pnpm-store", ".yarn",    ".volta",  ".bun",     ".deno",
    ".node-gyp",    ".cache",     ".cargo*",     ".rustup*", ".pyenv",  ".asdf",    ".conda",
    ".mamba",       "miniconda3", "anaconda3",   ".sdkman",  ".m2",     ".gradle",  ".ivy2",
    ".sbt",         ".gem",       ".rbenv",      ".rvm",     ".opam",   ".ghcup",   ".stack",
    ".cabal",       ".julia",     ".nuget",      ".dotnet",  ".config", ".vscode*", ".cursor*",
    ".windsurf*",   ".atom",      ".theia",      ".eclipse", ".kuv",    "snap",     ".var",
    ".nix-profile", "AppData",    "scoop",
};

// Places one level deeper, where the first component alone is shared with the person's own files.
// "go/pkg" is Go's module cache; projects may still live in "go/src".
constexpr std::array<std::string_view, 5> TOOL_SUBPLACES{
    ".local/pipx", ".local/share", ".local/lib", ".local/state", "go/pkg",
};

}  // namespace

std::optional<std::string_view> tool_place(std::string_view below_home) {
    const std::string_view first = below_home.substr(0, below_home.find('/'));
    for (std::string_view place : TOOL_PLACES) {
        const bool prefix = place.ends_with('*');
        if (prefix ? first.starts_with(place.substr(0, place.size() - 1)) : first == place)
            return first;
    }
    for (std::string_view place : TOOL_SUBPLACES) {
        if (below_home == place ||
            (below_home.starts_with(place) && below_home.size() > place.size() &&
             below_home[place.size()] == '/'))
            return below_home.substr(0, place.size());
    }
    return std::nullopt;
}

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
