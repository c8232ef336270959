#include "core/quarantine/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "core/quarantine/file_ops.h"
#include "core/support/file_read.h"
#include "core/support/utf8.h"

namespace kuv {

namespace {

constexpr std::array<std::string_view, 6> ENTRY_KEYS = {
    "id", "original_path", "quarantine_path", "timestamp", "size_bytes", "item_type"};
constexpr std::size_t SIZE_KEY = 4;  // the one number among the keys

// The text field named by a key's place in ENTRY_KEYS (any but SIZE_KEY).
template <class Entry>  // QuarantineEntry, const or not
auto& text_field(Entry& entry, std::size_t key) {
    switch (key) {
        case 0:
            return entry.id;
        case 1:
            return entry.original_path;
        case 2:
            return entry.quarantine_path;
        case 3:
            return entry.timestamp;
        default:
            return entry.item_type;
    }
}

// Reads the manifest straight into entries as the JSON reader walks it: one pass, nothing
// built that is thrown away, and every rule of the shape checked on the way (the reader would
// keep the last of two equal keys silently; here a repeated "entries" or entry key fails).
class ManifestReader {
  public:
    using string_t = Json::string_t;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using binary_t = Json::binary_t;

    std::vector<QuarantineEntry> entries;

    bool complete() const { return at_ == At::Done && saw_entries_; }

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t) { return scalar(); }
    bool number_float(number_float_t, const string_t&) { return scalar(); }
    bool binary(binary_t&) { return scalar(); }
    bool number_unsigned(number_unsigned_t value) {
        if (pending_ == static_cast<int>(SIZE_KEY) && !skipping()) {
            entry_.size_bytes = value;
            pending_ = NONE;
            return true;
        }
        return scalar();
    }
    bool string(string_t& value) {
        if (pending_ >= 0 && pending_ != static_cast<int>(SIZE_KEY) && !skipping()) {
            text_field(entry_, static_cast<std::size_t>(pending_)) = std::move(value);
            pending_ = NONE;
            return true;
        }
        return scalar();
    }

    bool start_object(std::size_t) {
        if (open_skipped()) return true;
        if (pending_ != NONE) return false;
        if (at_ == At::Start) {
            at_ = At::Root;
            return true;
        }
        if (at_ != At::Entries) return false;
        at_ = At::Entry;
        entry_ = {};
        seen_ = 0;
        return true;
    }
    bool end_object() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        if (at_ == At::Root) {
            at_ = At::Done;
            return true;
        }
        if (at_ != At::Entry || seen_ != ALL_KEYS) return false;
        entries.push_back(std::move(entry_));
        at_ = At::Entries;
        return true;
    }
    bool start_array(std::size_t) {
        if (open_skipped()) return true;
        if (pending_ != ENTRIES_KEY) return false;
        pending_ = NONE;
        at_ = At::Entries;
        return true;
    }
    bool end_array() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        if (at_ != At::Entries) return false;
        at_ = At::Root;
        return true;
    }
    bool key(string_t& name) {
        if (skip_depth_ > 0) return true;
        if (at_ == At::Root) {
            if (name != "entries") {
                skip_next_ = true;
                return true;
            }
            if (saw_entries_) return false;
            saw_entries_ = true;
            pending_ = ENTRIES_KEY;
            return true;
        }
        if (at_ != At::Entry) return false;
        for (std::size_t i = 0; i < ENTRY_KEYS.size(); ++i) {
            if (ENTRY_KEYS[i] != name) continue;
            if (seen_ & (1u << i)) return false;
            seen_ |= 1u << i;
            pending_ = static_cast<int>(i);
            return true;
        }
        skip_next_ = true;  // an unknown key: its value is ignored, whatever it is
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    enum class At { Start, Root, Entries, Entry, Done };
    static constexpr int NONE = -1;
    static constexpr int ENTRIES_KEY = -2;
    static constexpr unsigned ALL_KEYS = (1u << 6) - 1;

    bool skipping() const { return skip_depth_ > 0 || skip_next_; }

    // A scalar: fine inside an ignored value or as one; anywhere else it is of the wrong type.
    bool scalar() {
        if (skip_depth_ > 0) return true;
        if (!skip_next_) return false;
        skip_next_ = false;
        return true;
    }
    // An object or array opening: inside or as an ignored value it is skipped whole.
    bool open_skipped() {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (!skip_next_) return false;
        skip_next_ = false;
        skip_depth_ = 1;
        return true;
    }
    At at_ = At::Start;
    bool saw_entries_ = false;
    bool skip_next_ = false;
    int skip_depth_ = 0;
    int pending_ = NONE;
    unsigned seen_ = 0;
    QuarantineEntry entry_;
};

// The manifest as this program writes it, read at the speed of a byte scan: any spacing, the
// six entry keys in any order, strings with the usual escapes, sizes as plain integers. Any
// other text (an extra key, a surrogate escape, a number of another form, a syntax error) is
// declined, not judged: the full reader above then decides, so both accept exactly the same
// texts with the same meaning. A vault of 200,000 items is read in a fraction of a second.
class FastManifestReader {
  public:
    explicit FastManifestReader(std::string_view text) : text_(text) {}

    std::optional<std::vector<QuarantineEntry>> read() {
        std::vector<QuarantineEntry> entries;
        if (!take('{') || !key_is("entries") || !take(':') || !take('[')) return std::nullopt;
        if (!take(']')) {
            do {
                entries.emplace_back();
                if (!entry(entries.back())) return std::nullopt;
            } while (take(','));
            if (!take(']')) return std::nullopt;
        }
        if (!take('}')) return std::nullopt;
        space();
        if (pos_ != text_.size()) return std::nullopt;
        return entries;
    }

  private:
    bool entry(QuarantineEntry& out) {
        if (!take('{')) return false;
        unsigned seen = 0;
        do {
            std::string name;
            if (!string_value(name) || !take(':')) return false;
            std::size_t key = 0;
            while (key < ENTRY_KEYS.size() && ENTRY_KEYS[key] != name)
                ++key;
            if (key == ENTRY_KEYS.size() || (seen & (1u << key))) return false;
            seen |= 1u << key;
            const bool ok =
                key == SIZE_KEY ? size_value(out.size_bytes) : string_value(text_field(out, key));
            if (!ok) return false;
        } while (take(','));
        return take('}') && seen == (1u << ENTRY_KEYS.size()) - 1;
    }

    void space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    // Skips spacing, then takes `c` if it is next.
    bool take(char c) {
        space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool key_is(std::string_view name) {
        std::string found;
        return string_value(found) && found == name;
    }

    bool string_value(std::string& out) {
        if (!take('"')) return false;
        out.clear();
        for (;;) {
            const std::size_t plain = json_plain_prefix(text_.substr(pos_));
            out.append(text_, pos_, plain);
            pos_ += plain;
            if (pos_ == text_.size()) return false;
            const auto c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20 || pos_ == text_.size()) return false;
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(e);
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    const auto unit = hex4();
                    // Surrogate pairs are left to the full reader.
                    if (!unit || (*unit >= 0xD800 && *unit <= 0xDFFF)) return false;
                    append_utf8(out, *unit);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    std::optional<char32_t> hex4() {
        if (text_.size() - pos_ < 4) return std::nullopt;
        char32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            unit <<= 4;
            if (h >= '0' && h <= '9') {
                unit |= static_cast<char32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                unit |= static_cast<char32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                unit |= static_cast<char32_t>(h - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return unit;
    }

    // A plain unsigned integer within 64 bits: no sign, no leading zero, no fraction or exponent.
    bool size_value(std::uint64_t& out) {
        space();
        const char* first = text_.data() + pos_;
        const char* last = text_.data() + text_.size();
        if (first == last || *first < '0' || *first > '9') return false;
        const auto [end, ec] = std::from_chars(first, last, out);
        if (ec != std::errc() || (*first == '0' && end - first > 1)) return false;
        if (end != last && (*end == '.' || *end == 'e' || *end == 'E')) return false;
        pos_ += static_cast<std::size_t>(end - first);
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

Json to_json(const QuarantineEntry& entry) {
    Json out = Json::object();
    out["id"] = entry.id;
    out["original_path"] = entry.original_path;
    out["quarantine_path"] = entry.quarantine_path;
    out["timestamp"] = entry.timestamp;
    out["size_bytes"] = entry.size_bytes;
    out["item_type"] = entry.item_type;
    return out;
}

namespace {

// Writes an entry's object as the JSON library would print `to_json(entry)`: compact when
// `indent` is empty, otherwise one key per line, each behind `indent` and two more spaces, the
// closing brace behind `indent`. Written directly, a 200,000-item list costs one pass.
void append_entry(std::string& out, const QuarantineEntry& entry, std::string_view indent) {
    const bool pretty = !indent.empty();
    out.push_back('{');
    for (std::size_t key = 0; key < ENTRY_KEYS.size(); ++key) {
        if (key > 0) out.push_back(',');
        if (pretty) {
            out.push_back('\n');
            out += indent;
            out += "  ";
        }
        out.push_back('"');
        out += ENTRY_KEYS[key];
        out += pretty ? "\": " : "\":";
        if (key == SIZE_KEY) {
            out += std::to_string(entry.size_bytes);
        } else {
            append_json_string(out, text_field(entry, key));
        }
    }
    if (pretty) {
        out.push_back('\n');
        out += indent;
    }
    out.push_back('}');
}

// Room for the entries' text, so a long list is written without growing its buffer.
std::size_t text_room(const std::vector<QuarantineEntry>& entries) {
    std::size_t room = 32;
    for (const auto& e : entries)
        room += 160 + e.id.size() + e.original_path.size() + e.quarantine_path.size() +
                e.timestamp.size() + e.item_type.size();
    return room;
}

}  // namespace

std::string entries_json_text(const std::vector<QuarantineEntry>& entries) {
    std::string out = "[";
    out.reserve(text_room(entries));
    for (const auto& entry : entries) {
        if (out.size() > 1) out.push_back(',');
        append_entry(out, entry, {});
    }
    out.push_back(']');
    return out;
}

std::string manifest_text(const std::vector<QuarantineEntry>& entries) {
    if (entries.empty()) return "{\n  \"entries\": []\n}";
    std::string out = "{\n  \"entries\": [";
    out.reserve(text_room(entries));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        append_entry(out, entries[i], "    ");
    }
    out += "\n  ]\n}";
    return out;
}

std::optional<std::vector<QuarantineEntry>> parse_manifest(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    if (auto entries = FastManifestReader(text).read()) return entries;
    ManifestReader reader;
    if (!Json::sax_parse(text, &reader) || !reader.complete()) return std::nullopt;
    return std::move(reader.entries);
}

ManifestRead read_manifest(const std::filesystem::path& manifest_path) {
    const auto unreadable = [](std::string problem) {
        return ManifestRead{ManifestRead::State::Unreadable, {}, std::move(problem)};
    };
    // Never through a link, never waiting on a pipe planted at this name, and (entries name
    // paths that restore writes to) only the person's own list is believed.
    auto read = read_regular_file(manifest_path, ReadRules{.follow_link = false, .own_only = true});
    switch (read.refusal) {
        case ReadRefusal::none:
            break;
        case ReadRefusal::missing:
            return {};
        case ReadRefusal::link:
            return unreadable("it is a symbolic link, not a regular file");
        case ReadRefusal::not_regular:
        case ReadRefusal::too_large:
            return unreadable("it is not a regular file");
        case ReadRefusal::other_owner:
            return unreadable("it belongs to another user");
        case ReadRefusal::failed:
            return unreadable(read.error.message());
    }
    const std::string& text = read.bytes;
    auto entries = parse_manifest(text);
    if (!entries) return unreadable("it is not a valid list of vault entries");
    return {ManifestRead::State::Readable, std::move(*entries), {}};
}

std::vector<QuarantineEntry> load_manifest(const std::filesystem::path& manifest_path) {
    return std::move(read_manifest(manifest_path).entries);
}

Result<void> save_manifest(const std::filesystem::path& manifest_path,
                           const std::vector<QuarantineEntry>& entries) {
    return save_manifest(manifest_path, entries, real_file_ops());
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   FileOps& ops) {
    // Beside the file so the rename stays on one file system and is atomic.
    std::filesystem::path temp = path;
    temp += ".tmp";
    if (auto ec = ops.write_synced(temp, bytes)) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return fail(ec.message());
    }
    if (auto ec = ops.rename_replace(temp, path)) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return fail(ec.message());
    }
#ifndef _WIN32
    // Make the rename itself durable; a failure here loses nothing already written.
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
    return {};
}

Result<void> save_manifest(const std::filesystem::path& manifest_path,
                           const std::vector<QuarantineEntry>& entries, FileOps& ops) {
    return write_file_atomically(manifest_path, manifest_text(entries), ops);
}

}  // namespace kuv
