#pragma once

#include <filesystem>
#include <string>

#include "core/support/environment.h"
#include "core/support/result.h"

namespace kuv {

/// The two paths every vault operation works with.
struct Vault {
    std::filesystem::path dir;            ///< the vault folder
    std::filesystem::path manifest_path;  ///< `dir` / "manifest.json"
};

/// The vault folder ("USERPROFILE", else "HOME", else "." joined with ".kuv/quarantine"), as
/// `open_vault` uses it. Touches nothing on disk.
std::filesystem::path vault_folder(const Environment& env);

/// Works out the vault folder ("USERPROFILE", else "HOME", else "." joined with
/// ".kuv/quarantine"), creates it with its missing parents and returns it. The error is the
/// operating system's message when the folder cannot be created. Thread-safe.
Result<Vault> open_vault(const Environment& env);

/// The vault folder as shown to the user ("HOME", else "USERPROFILE", else "." joined with
/// ".kuv" and "quarantine"). Touches nothing on disk.
std::string vault_display_path(const Environment& env);

}  // namespace kuv
