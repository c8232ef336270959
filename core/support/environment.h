#pragma once

#include <map>
#include <optional>
#include <string>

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

}  // namespace kuv
