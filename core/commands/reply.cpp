#include "core/commands/reply.h"

namespace kuv {

Reply Reply::from_compact_text(std::string text) {
    Reply reply;
    reply.text_ = std::move(text);
    return reply;
}

const std::string& Reply::text() const {
    if (!text_) text_ = dump_compact(*value_);
    return *text_;
}

const Json& Reply::json() const {
    if (!value_) value_ = Json::parse(*text_);
    return *value_;
}

}  // namespace kuv
