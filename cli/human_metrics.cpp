// `kuv metrics`: one scan's findings in the Prometheus text format, printed or written for
// node_exporter's textfile collector.
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/human_commands.h"
#include "cli/metrics_text.h"
#include "cli/text_format.h"
#include "kuv_version.h"

namespace kuv::cli {

namespace {

namespace fs = std::filesystem;

/// Why `name` cannot be the metrics file's name, or nothing when it can. The collector reads
/// only "*.prom" files of its folder, and the name must stay in that folder.
std::optional<std::string> bad_file_name(const std::string& name) {
    if (name.empty()) return "must not be empty";
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return "must be a file name, without a folder";
    if (name.front() == '.') return "must not start with a dot";
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".prom") != 0)
        return "must end in .prom (the collector reads no other file)";
    return std::nullopt;
}

/// Why the folder `dir` cannot take the file, or nothing when it looks writable.
std::optional<std::string> unwritable_folder(const fs::path& dir) {
    std::error_code ec;
    const auto status = fs::status(dir, ec);
    if (!fs::exists(status)) return "does not exist";
    if (!fs::is_directory(status)) return "is not a folder";
#ifndef _WIN32
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return "is not writable";
#endif
    return std::nullopt;
}

/// Writes `text` to `file` so that a reader sees the old file or the whole new one, never a
/// part: a new file beside it, flushed to the disk, renamed over it. The temporary name starts
/// with a dot and does not end in .prom, so the collector never reads it.
std::optional<std::string> write_whole(const fs::path& file, const std::string& text) {
#ifndef _WIN32
    const fs::path temp = file.parent_path() / fmt::format(".{}.{}.tmp", file.filename().string(),
                                                           static_cast<long>(::getpid()));
    // Readable by the collector's own user; the figures hold no secret.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    std::string_view rest = text;
    int error = 0;
    while (!rest.empty() && error == 0) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return std::strerror(error);
    }
    // The rename itself, durable; what was written stands either way.
    if (const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#else
    const fs::path temp = file.parent_path() / fmt::format(".{}.tmp", file.filename().string());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return std::string("could not write the file");
        }
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return ec.message();
    }
#endif
    return std::nullopt;
}

}  // namespace

int HumanCommands::metrics() {
    fs::path target;
    if (!textfile_dir_.empty()) {
        if (const auto why = bad_file_name(textfile_name_)) {
            std::fprintf(stderr, "%s: --name %s %s\n", command_.c_str(),
                         terminal_safe(textfile_name_).c_str(), why->c_str());
            return 2;
        }
        // Checked before the scan, which may take a while, and again by the write itself.
        if (const auto why = unwritable_folder(textfile_dir_)) {
            std::fprintf(stderr, "%s: --textfile %s %s\n", command_.c_str(),
                         terminal_safe(textfile_dir_).c_str(), why->c_str());
            return 1;
        }
        target = fs::path(textfile_dir_) / textfile_name_;
    }
    const Json args = target_args();
    if (const int refused = refuse_unusable_folder(args)) return refused;
    Json scan_args = args;
    scan_args["includeKept"] = true;

    MetricsInput input;
    input.version = KUV_VERSION;
    input.scan_started_at =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The vault is read while the scan runs: the figures cost the scan and little more.
    auto vault_reply = std::make_shared<std::promise<CommandResult>>();
    auto vault_read = vault_reply->get_future();
    router_->dispatch("kuv_quarantine_list", Json::object(), [vault_reply](CommandResult result) {
        vault_reply->set_value(std::move(result));
    });
    const auto started = std::chrono::steady_clock::now();
    const auto scan = call("kuv_scan", scan_args, "Scanning");
    input.scan_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const CommandResult vault = vault_read.get();
    if (!scan) return json_ ? print_json(scan) : reject(scan.error());
    if (!vault) return reject(vault.error());
    input.scan = scan->json();
    input.vault = vault->json();
    const std::string text = metrics_text(input);

    if (!target.empty()) {
        if (const auto why = write_whole(target, text)) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", command_.c_str(),
                         terminal_safe(target.string()).c_str(), why->c_str());
            return 1;
        }
    }
    // --json: the scan's own reply, the one these figures came from.
    if (json_) return print_json(scan);
    if (target.empty()) return print(text);
    return 0;
}

}  // namespace kuv::cli
