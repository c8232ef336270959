/*
 * Loads, queries and saves the set of path and digest pairs behind the kept jobs. The set in
 * memory is a copy of the JSON file: reload replaces it with what the file holds, contains looks
 * only at memory, and keep merges the file into it, adds a pair and writes the whole set back. One
 * mutex guards the set, and keep holds it through its disk work too.
 */
#include "core/watch/kept_jobs.h"

#include <fstream>
#include <sstream>

#include "core/support/json.h"

namespace kuv {

namespace fs = std::filesystem;

namespace {

Result<std::set<std::pair<std::string, std::string>>> read_kept(const fs::path& file) {
    std::set<std::pair<std::string, std::string>> kept;
    std::error_code ec;
    if (!fs::exists(file, ec)) return kept;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) return fail("Cannot read " + file.string());
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
    // turns into an error.
    const auto parsed = Json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("kept") ||
        !parsed["kept"].is_array())
        return fail("The list of kept jobs " + file.string() + " is not readable.");
    for (const auto& item : parsed["kept"]) {
        // One malformed entry is passed over, so the entries around it still count.
        if (!item.is_object()) continue;
        const auto path = item.find("path");
        const auto digest = item.find("sha256");
        if (path == item.end() || digest == item.end() || !path->is_string() ||
            !digest->is_string())
            continue;
        kept.emplace(path->get<std::string>(), digest->get<std::string>());
    }
    return kept;
}

}  // namespace

std::optional<fs::path> KeptJobs::default_file(const Environment& env) {
    // A relative or empty XDG_DATA_HOME is ignored and HOME decides instead.
    if (auto xdg = env.get("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "kuv/kept-jobs.json";
    if (auto home = env.get("HOME"); home && !home->empty())
        return fs::path(*home) / ".local/share/kuv/kept-jobs.json";
    return std::nullopt;
}

Result<void> KeptJobs::reload() {
    auto read = read_kept(file_);
    if (!read) return fail(read.error());
    // The file is read before the lock is taken, so contains does not wait for the disk here.
    std::lock_guard lock(mutex_);
    kept_ = std::move(*read);
    return {};
}

bool KeptJobs::contains(const std::string& path, const std::string& digest) const {
    std::lock_guard lock(mutex_);
    return kept_.count({path, digest}) > 0;
}

Result<void> KeptJobs::keep(const std::string& path, const std::string& digest) {
    std::lock_guard lock(mutex_);
    // Another process may have kept a job since our last read: add to what is on disk.
    if (auto read = read_kept(file_)) kept_.insert(read->begin(), read->end());
    // The set drops an exact repeat, but a path may stand there with several digests, so going
    // back to content kept earlier stays quiet.
    kept_.emplace(path, digest);
    Json list = Json::array();
    for (const auto& [kept_path, kept_digest] : kept_)
        list.push_back(Json{{"path", kept_path}, {"sha256", kept_digest}});
    const Json document{{"kept", std::move(list)}};
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    // The new file sits in the same folder, which keeps the rename within one file system.
    const fs::path temp = file_.string() + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << dump_pretty(document) << '\n';
        // Flushing brings a late write error into the stream's state before it is tested; the
        // block then closes the file ahead of the rename.
        out.flush();
        if (!out) return fail("Cannot write " + temp.string());
    }
    fs::rename(temp, file_, ec);
    if (ec) return fail("Cannot write " + file_.string() + ": " + ec.message());
    return {};
}

}  // namespace kuv
