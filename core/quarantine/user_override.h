#pragma once

#include <filesystem>
#include <string>

namespace kuv {

/// What turns off, for this user only, a login entry the user cannot move (an administrator's
/// file in a system folder): a file KUV writes in the user's own folder, which the session or
/// the service manager reads before the system one.
struct UserOverride {
    enum class Kind {
        HiddenEntry,  ///< an autostart entry of the same name with "Hidden=true"
        MaskLink,     ///< a unit name linked to /dev/null (what `systemctl --user mask` writes)
    };
    Kind kind = Kind::HiddenEntry;
    /// Where it is written: the user's autostart folder or unit folder, under the entry's name.
    std::filesystem::path path;
};

/// The target of a masking link.
inline constexpr const char* MASK_TARGET = "/dev/null";

/// The bytes of the autostart entry that hides the entry file `turned_off` for this user.
std::string hidden_entry_text(const std::filesystem::path& turned_off);

}  // namespace kuv
