/*
 * Converts between UTF-8 and the UTF-16 of Windows wide strings, replacing malformed input in
 * either direction instead of failing.
 */
#include "core/support/windows/wide_text.h"

#include "core/support/utf8.h"

namespace kuv {

std::string lossy_utf8_from_wide(std::wstring_view text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");
    return lossy_utf8_from_utf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring wide_from_utf8(std::string_view text) {
    // Repairing first lets the loop derive each length from the lead byte alone and read the
    // continuation bytes without bounds checks.
    const std::string valid = lossy_utf8(text);
    std::wstring out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += length;
        if (c >= 0x10000) {
            // Splits the 20 bits left after the subtraction: U+1F600 becomes F600, whose upper ten
            // bits give D83D and lower ten DE00.
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

}  // namespace kuv
