#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/commands/command_spec.h"
#include "core/process/process_control.h"
#include "core/support/json.h"
#include "core/support/result.h"

namespace kuv {

/// A command's arguments after decoding against its spec: every listed key has a value of its
/// declared type (optional strings may be absent). Asking for an undeclared key is a bug.
class CommandArgs {
  public:
    using Value = std::variant<std::monostate, std::string, std::uint32_t, bool,
                               std::vector<std::string>, std::vector<ProcessTarget>>;

    void set(std::string key, Value value) { values_[std::move(key)] = std::move(value); }

    std::optional<std::string> optional_string(const std::string& key) const;
    const std::string& string(const std::string& key) const;
    std::uint32_t pid(const std::string& key) const;
    bool boolean(const std::string& key) const;
    const std::vector<std::string>& strings(const std::string& key) const;
    std::optional<std::vector<std::string>> optional_strings(const std::string& key) const;
    std::optional<std::vector<ProcessTarget>> optional_processes(const std::string& key) const;

  private:
    const Value& at(const std::string& key) const;
    std::map<std::string, Value> values_;
};

/// Decodes `args` (a JSON object; keys not listed are ignored) for `spec`. The error names the
/// argument key and the command and says what was wrong.
Result<CommandArgs> decode_args(const CommandSpec& spec, const Json& args);

}  // namespace kuv
