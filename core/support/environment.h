#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kuv {

/// Read access to environment variables, replaceable in tests. Thread-safe.
class Environment {
  public:
    virtual ~Environment() = default;
    /// The variable's value when it is set and valid UTF-8 text; nothing otherwise.
    virtual std::optional<std::string> get(const std::string& name) const = 0;
};

/// The process's own environment.
class ProcessEnvironment final : public Environment {
  public:
    std::optional<std::string> get(const std::string& name) const override;
};

/// A fixed set of variables.
class MapEnvironment final : public Environment {
  public:
    explicit MapEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
    std::optional<std::string> get(const std::string& name) const override;

  private:
    std::map<std::string, std::string> vars_;
};

/// The user's configuration folder: XDG_CONFIG_HOME when it is absolute (a relative one is
/// invalid and ignored, as the base-directory rules say), else HOME/.config; nothing when
/// neither is usable (an empty HOME would name a folder relative to our working folder).
std::optional<std::filesystem::path> user_config_folder(const Environment& env);

/// The running program's own file, resolved (Linux: /proc/self/exe); nothing where the system
/// does not tell.
std::optional<std::filesystem::path> own_executable();

/// The files of the KUV installation the running program belongs to: its own file and the
/// `kuv` and `kuv-desktop` beside it, those that exist.
std::vector<std::filesystem::path> own_program_files();

}  // namespace kuv
