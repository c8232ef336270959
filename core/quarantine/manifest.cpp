#include "core/quarantine/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/quarantine/file_ops.h"
#include "core/support/utf8.h"

namespace kuv {

namespace {

constexpr std::array<std::string_view, 6> ENTRY_KEYS = {
    "id", "original_path", "quarantine_path", "timestamp", "size_bytes", "item_type"};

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
        if (pending_ == SIZE_KEY && !skipping()) {
            entry_.size_bytes = value;
            pending_ = NONE;
            return true;
        }
        return scalar();
    }
    bool string(string_t& value) {
        if (pending_ >= 0 && pending_ != SIZE_KEY && !skipping()) {
            *text_field(pending_) = std::move(value);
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
    static constexpr int SIZE_KEY = 4;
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
    std::string* text_field(int key) {
        switch (key) {
            case 0:
                return &entry_.id;
            case 1:
                return &entry_.original_path;
            case 2:
                return &entry_.quarantine_path;
            case 3:
                return &entry_.timestamp;
            default:
                return &entry_.item_type;
        }
    }

    At at_ = At::Start;
    bool saw_entries_ = false;
    bool skip_next_ = false;
    int skip_depth_ = 0;
    int pending_ = NONE;
    unsigned seen_ = 0;
    QuarantineEntry entry_;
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

std::string manifest_text(const std::vector<QuarantineEntry>& entries) {
    Json list = Json::array();
    for (const auto& entry : entries)
        list.push_back(to_json(entry));
    Json manifest = Json::object();
    manifest["entries"] = std::move(list);
    return dump_pretty(manifest);
}

std::optional<std::vector<QuarantineEntry>> parse_manifest(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    ManifestReader reader;
    if (!Json::sax_parse(text, &reader) || !reader.complete()) return std::nullopt;
    return std::move(reader.entries);
}

ManifestRead read_manifest(const std::filesystem::path& manifest_path) {
    const auto unreadable = [](std::string problem) {
        return ManifestRead{ManifestRead::State::Unreadable, {}, std::move(problem)};
    };
    const auto os_error = [] { return std::error_code(errno, std::generic_category()).message(); };
    // Never through a link, and never waiting on a pipe planted at this name.
    const int fd = ::open(manifest_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        if (errno == ELOOP) return unreadable("it is a symbolic link, not a regular file");
        return unreadable(os_error());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return unreadable("it is not a regular file");
    }
    std::string text;
    char buf[65536];
    bool failed = false;
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    if (failed) {
        const auto problem = os_error();
        ::close(fd);
        return unreadable(problem);
    }
    ::close(fd);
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
