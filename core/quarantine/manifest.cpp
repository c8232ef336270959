#include "core/quarantine/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>

#include "core/quarantine/file_ops.h"
#include "core/support/utf8.h"

namespace kuv {

namespace {

constexpr std::array<std::string_view, 6> ENTRY_KEYS = {
    "id", "original_path", "quarantine_path", "timestamp", "size_bytes", "item_type"};

bool is_entry_key(std::string_view key) {
    for (auto k : ENTRY_KEYS) {
        if (k == key) return true;
    }
    return false;
}

// The JSON reader keeps the last of two equal keys silently; the manifest's shape forbids a
// repeated "entries" or entry key, so the parse callback watches for them.
class RepeatedKeyWatch {
  public:
    bool operator()(int, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        switch (event) {
            case Event::object_start:
                frames_.push_back({role_of_child(/*is_object=*/true), {}, {}});
                break;
            case Event::array_start:
                frames_.push_back({role_of_child(/*is_object=*/false), {}, {}});
                break;
            case Event::object_end:
            case Event::array_end:
                if (!frames_.empty()) frames_.pop_back();
                break;
            case Event::key: {
                if (frames_.empty() || !parsed.is_string()) break;
                Frame& frame = frames_.back();
                frame.last_key = parsed.get<std::string>();
                const bool watched = (frame.role == Role::Root && frame.last_key == "entries") ||
                                     (frame.role == Role::Entry && is_entry_key(frame.last_key));
                if (watched && !frame.keys.insert(frame.last_key).second) repeated_ = true;
                break;
            }
            case Event::value:
                break;
        }
        return true;
    }

    bool repeated() const { return repeated_; }

  private:
    enum class Role { Root, Entries, Entry, Other };
    struct Frame {
        Role role;
        std::string last_key;
        std::set<std::string> keys;
    };

    Role role_of_child(bool is_object) const {
        if (frames_.empty()) return is_object ? Role::Root : Role::Other;
        const Frame& parent = frames_.back();
        if (!is_object && parent.role == Role::Root && parent.last_key == "entries") {
            return Role::Entries;
        }
        if (is_object && parent.role == Role::Entries) return Role::Entry;
        return Role::Other;
    }

    std::vector<Frame> frames_;
    bool repeated_ = false;
};

std::optional<QuarantineEntry> entry_from(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    QuarantineEntry entry;
    std::string* const texts[] = {&entry.id, &entry.original_path, &entry.quarantine_path,
                                  &entry.timestamp};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto it = item.find(ENTRY_KEYS[i]);
        if (it == item.end() || !it->is_string()) return std::nullopt;
        *texts[i] = it->get<std::string>();
    }
    const auto size = item.find("size_bytes");
    if (size == item.end() || !size->is_number_unsigned()) return std::nullopt;
    entry.size_bytes = size->get<std::uint64_t>();
    const auto type = item.find("item_type");
    if (type == item.end() || !type->is_string()) return std::nullopt;
    entry.item_type = type->get<std::string>();
    return entry;
}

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
    RepeatedKeyWatch watch;
    const Json doc = Json::parse(
        text,
        [&watch](int depth, Json::parse_event_t event, Json& parsed) {
            return watch(depth, event, parsed);
        },
        /*allow_exceptions=*/false);
    if (doc.is_discarded() || watch.repeated() || !doc.is_object()) return std::nullopt;
    const auto list = doc.find("entries");
    if (list == doc.end() || !list->is_array()) return std::nullopt;
    std::vector<QuarantineEntry> entries;
    entries.reserve(list->size());
    for (const auto& item : *list) {
        auto entry = entry_from(item);
        if (!entry) return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

ManifestRead read_manifest(const std::filesystem::path& manifest_path) {
    const auto unreadable = [](std::string problem) {
        return ManifestRead{ManifestRead::State::Unreadable, {}, std::move(problem)};
    };
    const auto os_error = [] { return std::error_code(errno, std::generic_category()).message(); };
#ifdef _WIN32
    struct stat st {};
    if (::stat(manifest_path.string().c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return unreadable(os_error());
    }
    if (!S_ISREG(st.st_mode)) return unreadable("it is not a regular file");
    const int fd = ::open(manifest_path.string().c_str(), O_RDONLY | O_BINARY);
#else
    // Never through a link, and never waiting on a pipe planted at this name.
    const int fd = ::open(manifest_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
#endif
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        if (errno == ELOOP) return unreadable("it is a symbolic link, not a regular file");
        return unreadable(os_error());
    }
#ifndef _WIN32
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return unreadable("it is not a regular file");
    }
#endif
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
