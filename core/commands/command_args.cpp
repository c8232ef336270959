/*
 * Turns the JSON arguments of a command into typed values, guided by the command's spec. Each
 * declared argument is looked up, given a default if it is optional and absent, or else checked
 * and converted according to its type; the first problem ends decoding with a message naming the
 * argument and the command. Bad input from the caller comes back as a failed result, while a
 * mistake in the program, such as asking for an undeclared key, throws. Because each declared key
 * is stored, even when absent from the input, the getters can treat a missing key as such a
 * mistake.
 */
#include "core/commands/command_args.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

namespace kuv {
namespace {

// How a JSON value is named in a decoding error: its kind and, for scalars, the value itself.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        // The JSON library stores integers as signed or unsigned; the message makes no difference
        // between them.
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", dump_compact(value));
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", dump_compact(value));
        case Json::value_t::string:
            return fmt::format("string {}", dump_compact(value));
        // Arrays and maps are named by kind only, which keeps the message short however large the
        // value is.
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// A pid sent as the text "12" gives: invalid type: string "12", expected an integer between 0 and
// 4294967295.
std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

constexpr std::string_view PID_EXPECTED = "an integer between 0 and 4294967295";
constexpr std::string_view PROCESS_EXPECTED = "a map with keys pid and startTicks";
constexpr std::string_view NO_NUL_EXPECTED = "a string without NUL characters";

// Every string argument names a path or an id that becomes one; the operating system would cut
// it at the first NUL, so it would name another file than the one asked for.
bool has_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

Result<std::uint32_t> decode_pid(const Json& value) {
    // Tested first because is_number_integer() is true for unsigned values too. The parser stores
    // non-negative integers as unsigned, so a pid read from JSON text takes this branch:
    // 4294967295 passes and 4294967296 is refused.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max()) {
            return fail(fmt::format("invalid value: integer `{}`, expected {}", n, PID_EXPECTED));
        }
        return static_cast<std::uint32_t>(n);
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        // A non-negative value built in code is stored signed; it is the same integer.
        const auto n = value.get<std::int64_t>();
        // Compared as 64-bit values, so the cast below cannot drop bits. A larger number falls
        // through to the error after this block.
        if (n <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
            return static_cast<std::uint32_t>(n);
        }
    }
    // Only negative or too large signed values get here: -5 is reported as an invalid value, while
    // 5.0, a float, goes on to the invalid type below.
    if (value.is_number_integer()) {
        return fail(fmt::format("invalid value: integer `{}`, expected {}",
                                value.get<std::int64_t>(), PID_EXPECTED));
    }
    return fail(invalid_type(value, PID_EXPECTED));
}

// A start time as the process table reads it: any non-negative integer.
std::optional<std::uint64_t> decode_ticks(const Json& value) {
    // The full unsigned 64-bit range is accepted, with no upper limit as for a pid.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

// All or nothing: one bad item fails the whole list, and the error gives its index counted from 0.
// An empty array is valid and gives an empty list.
Result<std::vector<ProcessTarget>> decode_processes(const Json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence of processes"));
    std::vector<ProcessTarget> items;
    items.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const Json& item = value[i];
        // Both keys must be known to exist before the lookups below, because operator[] on a const
        // Json has undefined behaviour for a missing key. Extra keys in the item are ignored.
        if (!item.is_object() || !item.contains("pid") || !item.contains("startTicks")) {
            return fail(fmt::format("invalid type: {} at index {}, expected {}", describe(item), i,
                                    PROCESS_EXPECTED));
        }
        auto pid = decode_pid(item["pid"]);
        if (!pid) return fail(fmt::format("{} at index {}", pid.error(), i));
        const auto ticks = decode_ticks(item["startTicks"]);
        if (!ticks) {
            return fail(
                fmt::format("invalid value: {} at index {}, expected startTicks to be a "
                            "non-negative integer",
                            describe(item["startTicks"]), i));
        }
        items.push_back(ProcessTarget{*pid, *ticks});
    }
    return items;
}

// An optional type deals with null and then falls through to its required twin, so a value that is
// given meets the same checks either way. Null for a required type fails as an invalid type.
Result<CommandArgs::Value> decode_value(const ArgSpec& spec, const Json& value) {
    switch (spec.type) {
        case ArgType::OptionalString:
            // The same default-constructed Value that decode_args stores for an absent key, so
            // null and absent mean the same for an optional argument.
            if (value.is_null()) return CommandArgs::Value{};
            [[fallthrough]];
        case ArgType::RequiredString:
            if (!value.is_string()) return fail(invalid_type(value, "a string"));
            if (has_nul(value.get_ref<const std::string&>())) {
                return fail(fmt::format("invalid value: {}, expected {}", describe(value),
                                        NO_NUL_EXPECTED));
            }
            return CommandArgs::Value{value.get<std::string>()};
        case ArgType::RequiredPid: {
            auto pid = decode_pid(value);
            if (!pid) return fail(pid.error());
            return CommandArgs::Value{*pid};
        }
        case ArgType::OptionalBool:
            // Null counts as false, as an absent key does.
            if (value.is_null()) return CommandArgs::Value{false};
            [[fallthrough]];
        case ArgType::RequiredBool:
            if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
            return CommandArgs::Value{value.get<bool>()};
        case ArgType::OptionalStringArray:
            if (value.is_null()) return CommandArgs::Value{};
            [[fallthrough]];
        case ArgType::RequiredStringArray: {
            if (!value.is_array()) return fail(invalid_type(value, "a sequence of strings"));
            // An empty array gives an empty list, which for the optional type is not the same as
            // null: optional_strings() returns a list with no items for it.
            std::vector<std::string> items;
            items.reserve(value.size());
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (!value[i].is_string()) {
                    return fail(fmt::format("invalid type: {} at index {}, expected a string",
                                            describe(value[i]), i));
                }
                if (has_nul(value[i].get_ref<const std::string&>())) {
                    return fail(fmt::format("invalid value: {} at index {}, expected {}",
                                            describe(value[i]), i, NO_NUL_EXPECTED));
                }
                items.push_back(value[i].get<std::string>());
            }
            return CommandArgs::Value{std::move(items)};
        }
        case ArgType::OptionalProcessList: {
            if (value.is_null()) return CommandArgs::Value{};
            auto items = decode_processes(value);
            if (!items) return fail(items.error());
            return CommandArgs::Value{std::move(*items)};
        }
    }
    // Reached only when a spec carries a type that no case handles. That is a mistake in the
    // program and not in the arguments, so it throws.
    throw std::logic_error("unknown argument type");
}

}  // namespace

// decode_args stores a value for each key in the spec, so a miss here means that the calling code
// asks for a key its command does not declare.
const CommandArgs::Value& CommandArgs::at(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) throw std::logic_error("argument not declared: " + key);
    return it->second;
}

std::optional<std::string> CommandArgs::optional_string(const std::string& key) const {
    const auto& v = at(key);
    // Does not throw when the key holds another type; it returns nothing. The string is copied, so
    // the result may outlive this object.
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}

const std::string& CommandArgs::string(const std::string& key) const {
    // The reference points into this object and must not outlive it. std::get throws
    // std::bad_variant_access when the key holds another type, so call this only for arguments
    // declared as required strings.
    return std::get<std::string>(at(key));
}

std::uint32_t CommandArgs::pid(const std::string& key) const {
    return std::get<std::uint32_t>(at(key));
}

bool CommandArgs::boolean(const std::string& key) const {
    return std::get<bool>(at(key));
}

const std::vector<std::string>& CommandArgs::strings(const std::string& key) const {
    // As with string(), the reference is valid only as long as this object, and another type under
    // the key throws.
    return std::get<std::vector<std::string>>(at(key));
}

std::optional<std::vector<std::string>> CommandArgs::optional_strings(
    const std::string& key) const {
    const auto& v = at(key);
    // An empty list that was given comes back as an empty list, not as nothing, so callers can
    // tell the two apart.
    if (const auto* s = std::get_if<std::vector<std::string>>(&v)) return *s;
    return std::nullopt;
}

std::optional<std::vector<ProcessTarget>> CommandArgs::optional_processes(
    const std::string& key) const {
    const auto& v = at(key);
    if (const auto* p = std::get_if<std::vector<ProcessTarget>>(&v)) return *p;
    return std::nullopt;
}

Result<CommandArgs> decode_args(const CommandSpec& spec, const Json& args) {
    CommandArgs decoded;
    // Driven by the spec and not by the input: keys the spec does not declare are ignored, and
    // errors come in the spec's order.
    for (const auto& arg : spec.args) {
        const std::string key(arg.key);
        const auto prefix = [&] {
            return fmt::format("invalid args `{}` for command `{}`: ", arg.key, spec.name);
        };
        // Arguments that are not an object, such as null, count as having no keys. A command with
        // only optional arguments then still decodes.
        const bool present = args.is_object() && args.contains(key);
        if (!present) {
            if (arg.type == ArgType::OptionalString || arg.type == ArgType::OptionalStringArray ||
                arg.type == ArgType::OptionalProcessList) {
                decoded.set(key, CommandArgs::Value{});
                continue;
            }
            if (arg.type == ArgType::OptionalBool) {
                decoded.set(key, CommandArgs::Value{false});
                continue;
            }
            // The remaining types are required. A missing "id" for a command "x" reads: invalid
            // args `id` for command `x`: command x missing required key id.
            return fail(prefix() +
                        fmt::format("command {} missing required key {}", spec.name, arg.key));
        }
        // A key that is there with the value null comes here and not to the defaults above, so
        // decode_value decides what null means for the type.
        auto value = decode_value(arg, args.at(key));
        if (!value) return fail(prefix() + value.error());
        decoded.set(key, std::move(*value));
    }
    return decoded;
}

}  // namespace kuv
