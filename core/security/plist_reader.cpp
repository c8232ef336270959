#include "core/security/plist_reader.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "core/security/entry_file.h"
#include "core/security/text_plist.h"
#include "core/support/utf8.h"

namespace kuv {
namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

bool looks_like_xml(std::string_view bytes) {
    std::size_t i = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (i < bytes.size() &&
           (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    const auto rest = bytes.substr(i);
    return rest.starts_with("<?xml") || rest.starts_with("<!DOCTYPE") ||
           rest.starts_with("<plist") || rest.starts_with("<!--");
}

// The binary form may share objects: a chain of arrays each holding the next one twice expands
// to 2^n nodes, and libplist 2.2 copies every path (a 600-byte file hangs it). It also recurses
// once per level. So the object graph is walked first, without recursion, and refused when it
// is cyclic, deeper than MAX_PLIST_DEPTH or expands to more than MAX_EXPANDED_NODES.
constexpr std::uint64_t MAX_EXPANDED_NODES = 1u << 18;

std::uint64_t read_be(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < width; ++k)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
}

constexpr std::string_view MALFORMED_BINARY = "malformed binary property list";

Result<std::string> checked_binary_plist(std::string_view bytes) {
    const auto malformed = [] { return fail(std::string(MALFORMED_BINARY)); };
    // Beyond what we read in full, though a well-formed file: reported as too large.
    const auto too_large = [] { return fail(std::string(TOO_LARGE_TO_READ)); };
    constexpr std::size_t HEADER = 8, TRAILER = 32;
    if (bytes.size() < HEADER + TRAILER) return malformed();
    const std::size_t trailer = bytes.size() - TRAILER;
    const std::size_t offset_size = static_cast<unsigned char>(bytes[trailer + 6]);
    const std::size_t ref_size = static_cast<unsigned char>(bytes[trailer + 7]);
    const std::uint64_t count = read_be(bytes, trailer + 8, 8);
    const std::uint64_t top = read_be(bytes, trailer + 16, 8);
    const std::uint64_t table = read_be(bytes, trailer + 24, 8);
    if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8) return malformed();
    if (count == 0 || top >= count || table < HEADER || table > trailer) return malformed();
    if (count > (trailer - table) / offset_size) return malformed();

    std::vector<bool> is_key(static_cast<std::size_t>(count), false);
    // Children of one object, or nothing for a leaf; false when the object is malformed.
    const auto children = [&](std::uint64_t object, std::vector<std::uint64_t>& out) {
        out.clear();
        const std::uint64_t at =
            read_be(bytes, static_cast<std::size_t>(table + object * offset_size), offset_size);
        if (at < HEADER || at >= table) return false;
        std::size_t pos = static_cast<std::size_t>(at);
        const auto marker = static_cast<unsigned char>(bytes[pos++]);
        const unsigned type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) return true;
        std::uint64_t n = marker & 0x0F;
        if (n == 0x0F) {
            if (pos >= table) return false;
            const auto int_marker = static_cast<unsigned char>(bytes[pos++]);
            if ((int_marker >> 4) != 0x1 || (int_marker & 0x0F) > 3) return false;
            const std::size_t width = std::size_t{1} << (int_marker & 0x0F);
            if (width > table - pos) return false;
            n = read_be(bytes, pos, width);
            pos += width;
        }
        const std::uint64_t refs = type == 0xD ? n * 2 : n;
        if (n > table || refs > (table - pos) / ref_size) return false;
        for (std::uint64_t k = 0; k < refs; ++k) {
            const std::uint64_t ref =
                read_be(bytes, pos + static_cast<std::size_t>(k) * ref_size, ref_size);
            if (ref >= count) return false;
            if (type == 0xD && k < n) is_key[static_cast<std::size_t>(ref)] = true;
            out.push_back(ref);
        }
        return true;
    };

    // Iterative depth-first walk: 0 = unseen, 1 = on the path, 2 = done.
    std::vector<std::uint8_t> state(static_cast<std::size_t>(count), 0);
    std::vector<std::uint32_t> depth(static_cast<std::size_t>(count), 0);
    std::vector<std::uint64_t> expanded(static_cast<std::size_t>(count), 0);
    struct Frame {
        std::uint64_t object;
        std::vector<std::uint64_t> kids;
        std::size_t next = 0;
    };
    std::vector<Frame> path;
    path.push_back({top, {}, 0});
    if (!children(top, path.back().kids)) return malformed();
    state[top] = 1;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next < frame.kids.size()) {
            const std::uint64_t kid = frame.kids[frame.next++];
            if (state[kid] == 1) return malformed();  // a cycle
            if (state[kid] == 2) continue;
            if (path.size() >= MAX_PLIST_DEPTH) return too_large();
            state[kid] = 1;
            Frame child{kid, {}, 0};
            if (!children(kid, child.kids)) return malformed();
            path.push_back(std::move(child));
            continue;
        }
        std::uint32_t d = 0;
        std::uint64_t size = 1;
        for (auto kid : frame.kids) {
            d = std::max(d, depth[kid]);
            size += expanded[kid];
            if (size > MAX_EXPANDED_NODES) return too_large();
        }
        depth[frame.object] = d + 1;
        expanded[frame.object] = size;
        state[frame.object] = 2;
        path.pop_back();
    }
    if (depth[top] > MAX_PLIST_DEPTH) return too_large();

    // libplist 2.2 asserts (aborting the whole program) when a dictionary key holds a NUL
    // character. No key we read can contain one, so such characters are replaced first.
    std::string patched(bytes);
    for (std::uint64_t object = 0; object < count; ++object) {
        if (!is_key[static_cast<std::size_t>(object)]) continue;
        std::size_t pos = static_cast<std::size_t>(
            read_be(bytes, static_cast<std::size_t>(table + object * offset_size), offset_size));
        const auto marker = static_cast<unsigned char>(bytes[pos++]);
        const unsigned type = marker >> 4;
        if (type != 0x5 && type != 0x6 && type != 0x7) continue;
        std::uint64_t n = marker & 0x0F;
        if (n == 0x0F) {
            if (pos >= table) continue;
            const auto int_marker = static_cast<unsigned char>(bytes[pos++]);
            if ((int_marker >> 4) != 0x1 || (int_marker & 0x0F) > 3) continue;
            const std::size_t width = std::size_t{1} << (int_marker & 0x0F);
            if (width > table - pos) continue;
            n = read_be(bytes, pos, width);
            pos += width;
        }
        const std::uint64_t unit = type == 0x6 ? 2 : 1;
        if (n > (table - pos) / unit) continue;
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::size_t at = pos + static_cast<std::size_t>(k * unit);
            if (unit == 1 && patched[at] == '\0') patched[at] = '?';
            if (unit == 2 && patched[at] == '\0' && patched[at + 1] == '\0') {
                patched[at] = static_cast<char>(0xFF);
                patched[at + 1] = static_cast<char>(0xFD);
            }
        }
    }
    return patched;
}

// libplist 2.2 parses XML nesting by recursion too; a cheap tag count refuses deep documents
// before it sees them. Raw "<" only starts markup in XML, so counting tags is exact enough.
// False only for nesting deeper than MAX_PLIST_DEPTH; an unterminated tag is left to libplist.
bool xml_plist_is_bounded(std::string_view bytes) {
    std::size_t depth = 0;
    std::size_t pos = 0;
    while ((pos = bytes.find('<', pos)) != std::string_view::npos) {
        const auto rest = bytes.substr(pos);
        if (rest.starts_with("<!--")) {
            const auto end = bytes.find("-->", pos + 4);
            if (end == std::string_view::npos) return true;
            pos = end + 3;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            const auto end = bytes.find("]]>", pos + 9);
            if (end == std::string_view::npos) return true;
            pos = end + 3;
            continue;
        }
        const auto close = bytes.find('>', pos);
        if (close == std::string_view::npos) return true;
        if (rest.starts_with("</")) {
            if (depth > 0) --depth;
        } else if (!rest.starts_with("<?") && !rest.starts_with("<!") && bytes[close - 1] != '/') {
            if (++depth > MAX_PLIST_DEPTH) return false;
        }
        pos = close + 1;
    }
    return true;
}

// libplist's tree turned into ours, so every encoding feeds the same record builder.
Result<PlistValue> convert(plist_t node, std::size_t depth) {
    if (depth >= MAX_PLIST_DEPTH) return fail(std::string(TOO_LARGE_TO_READ));
    PlistValue v;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            v.kind = PlistValue::Kind::Boolean;
            v.boolean = b != 0;
            return v;
        }
        case PLIST_UINT: {
            std::uint64_t n = 0;
            plist_get_uint_val(node, &n);
            v.kind = PlistValue::Kind::Integer;
            v.integer = static_cast<std::int64_t>(n);
            return v;
        }
        case PLIST_UID: {
            std::uint64_t n = 0;
            plist_get_uid_val(node, &n);
            v.kind = PlistValue::Kind::Uid;
            v.integer = static_cast<std::int64_t>(n);
            return v;
        }
        case PLIST_REAL: {
            plist_get_real_val(node, &v.real);
            v.kind = PlistValue::Kind::Real;
            return v;
        }
        case PLIST_DATE: {
            std::int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            v.kind = PlistValue::Kind::Date;
            v.real = sec + usec / 1e6;
            return v;
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            v.kind = PlistValue::Kind::String;
            if (text) v.text = lossy_utf8(std::string_view(text, length));
            return v;
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* data = plist_get_data_ptr(node, &length);
            v.kind = PlistValue::Kind::Data;
            if (data) v.text.assign(data, length);
            return v;
        }
        case PLIST_ARRAY: {
            // Walked with the iterator: indexed access costs O(i) per item in libplist 2.2,
            // which makes a large array quadratic.
            v.kind = PlistValue::Kind::Array;
            v.items.reserve(plist_array_get_size(node));
            plist_array_iter iter = nullptr;
            plist_array_new_iter(node, &iter);
            if (!iter) return v;
            std::unique_ptr<void, decltype(&std::free)> iter_owner(iter, &std::free);
            for (;;) {
                plist_t item = nullptr;
                plist_array_next_item(node, iter, &item);
                if (!item) break;
                auto converted = convert(item, depth + 1);
                if (!converted) return converted;
                v.items.push_back(std::move(*converted));
            }
            return v;
        }
        case PLIST_DICT: {
            v.kind = PlistValue::Kind::Dictionary;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            if (!iter) return v;
            std::unique_ptr<void, decltype(&std::free)> iter_owner(iter, &std::free);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &key, &item);
                std::unique_ptr<char, decltype(&std::free)> key_owner(key, &std::free);
                if (!item) break;
                auto converted = convert(item, depth + 1);
                if (!converted) return converted;
                v.keys.push_back(key ? lossy_utf8(key) : std::string());
                v.items.push_back(std::move(*converted));
            }
            return v;
        }
        default:
            return fail("unsupported property-list node");
    }
}

// A text that starts with a UTF-16 byte-order mark, or with "<" or "{" as a UTF-16 unit
// (an XML or text list saved as UTF-16 without one), as UTF-8; nothing for any other text.
std::optional<std::string> utf8_from_utf16(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() < 2) return std::nullopt;
    bool big_endian = false;
    std::size_t start = 2;
    if (byte(0) == 0xFE && byte(1) == 0xFF) {
        big_endian = true;
    } else if (byte(0) == 0xFF && byte(1) == 0xFE) {
        big_endian = false;
    } else if (byte(0) == 0 && (byte(1) == '<' || byte(1) == '{')) {
        big_endian = true;
        start = 0;
    } else if ((byte(0) == '<' || byte(0) == '{') && byte(1) == 0) {
        start = 0;
    } else {
        return std::nullopt;
    }
    std::u16string units;
    units.reserve((bytes.size() - start) / 2);
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
        units.push_back(big_endian ? static_cast<char16_t>(byte(i) << 8 | byte(i + 1))
                                   : static_cast<char16_t>(byte(i + 1) << 8 | byte(i)));
    }
    return lossy_utf8_from_utf16(units);
}

// XML reads every line end (CR LF, or CR alone) as LF before anything else; libplist 2.2 does
// not, so a "<string>" would keep the CR. Character references such as "&#13;" are untouched.
std::string xml_with_lf_line_ends(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r') {
            out.push_back(bytes[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
    return out;
}

// The declaration of a document converted from UTF-16 names UTF-16 still; what libplist reads
// is UTF-8 now, so the declaration is dropped.
std::string_view without_xml_declaration(std::string_view text) {
    if (!text.starts_with("<?xml")) return text;
    const auto end = text.find("?>");
    return end == std::string_view::npos ? text : text.substr(end + 2);
}

}  // namespace

Result<PlistValue> parse_plist(std::string_view bytes) {
    if (bytes.size() > MAX_ENTRY_FILE_BYTES) return fail(std::string(TOO_LARGE_TO_READ));
    const bool binary = bytes.starts_with("bplist");
    std::optional<std::string> converted;
    if (!binary) {
        converted = utf8_from_utf16(bytes);
        if (converted) bytes = without_xml_declaration(*converted);
    }
    if (!binary && !looks_like_xml(bytes)) return parse_text_plist(bytes);

    plist_t raw = nullptr;
    if (binary) {
        auto checked = checked_binary_plist(bytes);
        if (!checked) return fail(checked.error());
        plist_from_bin(checked->data(), static_cast<std::uint32_t>(checked->size()), &raw);
    } else {
        if (!xml_plist_is_bounded(bytes)) return fail(std::string(TOO_LARGE_TO_READ));
        const std::string xml = xml_with_lf_line_ends(bytes);
        plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &raw);
    }
    PlistHandle root(raw);
    if (!root) return fail(binary ? std::string(MALFORMED_BINARY) : "malformed XML property list");
    return convert(root.get(), 0);
}

Result<PlistValue> read_plist_file(const std::filesystem::path& file) {
    auto bytes = read_entry_file(file);
    if (!bytes) return fail(bytes.error());
    return parse_plist(*bytes);
}

}  // namespace kuv
