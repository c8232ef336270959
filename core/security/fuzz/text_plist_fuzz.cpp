// libFuzzer target: the text-form property-list reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/security/text_plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)kuv::parse_text_plist(bytes);
    return 0;
}
