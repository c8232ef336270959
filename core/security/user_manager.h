#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/child_process.h"
#include "core/support/result.h"

namespace kuv {

/// Whether `name` is a unit name KUV passes to systemctl: letters, digits and ":_.\@-", not
/// starting with "-" (never read as an option), with a unit type suffix, at most 255 bytes.
bool is_valid_unit_name(std::string_view name);

/// The user's service manager, asked through "systemctl --user" with fixed argument lists
/// (never through a shell, unit names validated). Every call is cut off after `timeout`: a
/// manager that does not answer in time counts as out of reach.
class UserManager {
  public:
    explicit UserManager(std::string program = "systemctl",
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

    /// A user manager answers (asked once, then remembered).
    bool reachable();
    /// Enabled (or enabled for this boot); nothing when it could not be asked.
    std::optional<bool> enabled(const std::string& unit);
    /// Running, starting or reloading; nothing when it could not be asked.
    std::optional<bool> active(const std::string& unit);
    /// "daemon-reload": the manager reads the unit folders again.
    bool reload();
    /// Asks the unit to stop, by the unit's own stop rule (SIGTERM unless it says otherwise),
    /// without waiting for it to end. Nothing is killed by KUV.
    bool stop(const std::string& unit);

  private:
    std::optional<ChildOutput> run(const std::vector<std::string>& args);
    std::string program_;
    std::chrono::milliseconds timeout_;
    std::optional<bool> reachable_;
};

/// The line a person runs to start `unit` again.
std::string start_command_text(std::string_view unit);

}  // namespace kuv
