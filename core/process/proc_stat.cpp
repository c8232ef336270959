/*
 * Turns the text of /proc files into numbers. read_proc_file fills a caller's buffer, and each
 * parser walks a string_view over such text, with next_field cutting off one field and
 * parse_number converting it. A missing or malformed field that a parser needs gives nullopt
 * rather than a partial result, so a caller can fall back to another figure. The parsers take
 * their view by value, so the caller's own view does not move.
 */
#include "core/process/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <limits>

#include "core/support/unique_fd.h"

namespace kuv {
namespace {

// Splits off the next space-separated field; empty when none is left.
std::string_view next_field(std::string_view& rest) {
    std::size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    std::size_t end = rest.find_first_of(" \n");
    std::string_view field = rest.substr(0, end);
    // Without a further separator the field runs to the end; remove_prefix then needs the real
    // size, because npos would be out of range.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
}

template <class T>
bool parse_number(std::string_view text, T& out) {
    if (text.empty()) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Both checks are needed: from_chars stops at the first foreign character without an error, so
    // "12x" would otherwise pass as 12.
    return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    std::size_t open = text.find('(');
    // With "7 (a) b) S 1", the last ")" yields the name "a) b" and leaves " S 1" for the fields.
    std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    ProcStat stat;
    stat.comm = std::string(text.substr(open + 1, close - open - 1));
    std::string_view rest = text.substr(close + 1);

    // Fields 3.. after the name; index 0 here is field 3.
    constexpr int kLastNeeded = 24;
    std::string_view fields[kLastNeeded - 2];
    for (auto& field : fields) {
        field = next_field(rest);
        if (field.empty()) return std::nullopt;
    }
    // Takes field numbers from 3 to 24: at(14) is fields[11].
    auto at = [&](int number) { return fields[number - 3]; };
    if (at(3).size() != 1) return std::nullopt;
    stat.state = at(3)[0];
    if (!parse_number(at(4), stat.ppid) || !parse_number(at(9), stat.flags) ||
        !parse_number(at(14), stat.utime_ticks) || !parse_number(at(15), stat.stime_ticks) ||
        !parse_number(at(20), stat.num_threads) || !parse_number(at(22), stat.start_ticks)) {
        return std::nullopt;
    }
    // rss is signed in the kernel's format; a negative figure means nothing resident.
    std::int64_t rss = 0;
    if (!parse_number(at(24), rss)) return std::nullopt;
    stat.rss_pages = rss > 0 ? static_cast<std::uint64_t>(rss) : 0;
    return stat;
}

std::optional<std::uint64_t> parse_schedstat(std::string_view text) {
    std::uint64_t ns = 0;
    if (!parse_number(next_field(text), ns)) return std::nullopt;
    return ns;
}

std::optional<std::uint64_t> parse_uptime_ns(std::string_view text) {
    std::string_view field = next_field(text);
    std::size_t dot = field.find('.');
    std::uint64_t secs = 0;
    if (!parse_number(field.substr(0, dot), secs)) return std::nullopt;
    std::uint64_t frac_ns = 0;
    if (dot != std::string_view::npos) {
        std::string_view frac = field.substr(dot + 1);
        if (frac.empty() || frac.size() > 9 || !parse_number(frac, frac_ns)) return std::nullopt;
        // Scales the digits to nanoseconds: "12.34" gives 34, seven multiplications make it
        // 340,000,000, and the result is 12,340,000,000.
        for (std::size_t i = frac.size(); i < 9; ++i)
            frac_ns *= 10;
    }
    if (secs > std::numeric_limits<std::uint64_t>::max() / 1'000'000'000ULL) return std::nullopt;
    return secs * 1'000'000'000ULL + frac_ns;
}

std::optional<std::uint64_t> parse_statm_resident(std::string_view text) {
    next_field(text);  // size
    std::uint64_t pages = 0;
    if (!parse_number(next_field(text), pages)) return std::nullopt;
    return pages;
}

bool read_proc_file(int dir_fd, const char* path, std::string& out, std::size_t cap) {
    UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    // Cleared only once the file is open, so after a failed open the buffer still holds its
    // previous text and callers must go by the return value.
    out.clear();
    char buf[4096];
    while (out.size() < cap) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<ProcStat> read_proc_stat(int dir_fd, const char* path, std::string& buffer) {
    if (!read_proc_file(dir_fd, path, buffer, 4096)) return std::nullopt;
    return parse_proc_stat(buffer);
}

}  // namespace kuv
