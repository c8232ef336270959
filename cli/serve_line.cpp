#include "cli/serve_line.h"

namespace kuv::cli {

ServeRequest decode_serve_line(std::string_view line) {
    ServeRequest request;
    auto parsed = parse_json_input(line);
    if (!parsed) {
        request.error = "malformed request: " + parsed.error();
        return request;
    }
    if (!parsed->is_object()) {
        request.error = "malformed request: expected a JSON object";
        return request;
    }
    // From here on the id is known, so even a refusal reaches the caller's own request.
    if (const auto id = parsed->find("id"); id != parsed->end()) request.id = std::move(*id);

    const auto cmd = parsed->find("cmd");
    if (const auto cancel = parsed->find("cancel"); cancel != parsed->end()) {
        if (cmd != parsed->end()) {
            request.error = "malformed request: \"cmd\" and \"cancel\" cannot go together";
        } else {
            request.cancel = std::move(*cancel);
        }
        return request;
    }
    if (cmd == parsed->end() || !cmd->is_string()) {
        request.error = "malformed request: \"cmd\" must be a string";
        return request;
    }
    request.cmd = cmd->get<std::string>();

    if (const auto args = parsed->find("args"); args != parsed->end() && !args->is_null()) {
        if (!args->is_object()) {
            request.error = "malformed request: \"args\" must be an object";
            return request;
        }
        request.args = std::move(*args);
    }
    if (const auto progress = parsed->find("progress"); progress != parsed->end()) {
        if (!progress->is_boolean()) {
            request.error = "malformed request: \"progress\" must be true or false";
            return request;
        }
        request.progress = progress->get<bool>();
    }
    return request;
}

std::string serve_reply(const Json& id, const CommandResult& result) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["ok"] = result.has_value();
    if (!result) {
        reply["error"] = result.error();
        return dump_compact(reply);
    }
    // The value goes in as text, so a large reply is never rebuilt as a tree to be printed.
    std::string line = dump_compact(reply);
    line.pop_back();  // the closing brace
    line += ",\"value\":";
    line += result->text();
    line.push_back('}');
    return line;
}

bool is_blank_line(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace kuv::cli
