/*
 * Decides which files belong to installed packages by comparing path text with the package file
 * lists. The comparison is exact, so ownership_candidates first supplies the spellings of one
 * file, and package_owned_paths then looks for a whole set of such spellings at once.
 */
#include "core/security/package_ownership.h"

#include <fstream>

#include "core/security/entry_file.h"

namespace kuv {

namespace fs = std::filesystem;

std::vector<std::string> ownership_candidates(const fs::path& file) {
    std::vector<std::string> out;
    const auto add = [&](const fs::path& p) {
        // Normalising first lets "/usr/bin/../bin/x" and "/usr/bin/x" count as one spelling.
        const std::string s = p.lexically_normal().string();
        for (const auto& existing : out)
            if (existing == s) return;
        out.push_back(s);
    };
    std::error_code ec;
    add(file);
    const fs::path resolved = fs::canonical(file, ec);
    if (!ec) add(resolved);
    // Iterates over a copy because add grows the vector, which could invalidate the loop's
    // iterators.
    for (const auto& base : std::vector<std::string>(out)) {
        fs::path alias;
        if (base.starts_with("/usr/bin/") || base.starts_with("/usr/sbin/") ||
            base.starts_with("/usr/lib")) {
            // Dropping four characters removes "/usr": "/usr/bin/env" becomes "/bin/env".
            alias = base.substr(4);
        } else if (base.starts_with("/bin/") || base.starts_with("/sbin/") ||
                   base.starts_with("/lib")) {
            alias = "/usr" + base;
        }
        // On a system without a merged /usr the alias may be missing or a different file; a
        // missing one sets ec, and neither is added.
        if (!alias.empty() && fs::equivalent(alias, file, ec) && !ec) add(alias);
    }
    return out;
}

// Reading the lists ourselves, rather than asking "dpkg -S", spares a process that loads the
// whole package database for each question: one pass answers every target of a scan.
std::set<std::string> package_owned_paths(const std::set<std::string>& paths,
                                          const fs::path& lists_folder) {
    std::set<std::string> owned;
    if (paths.empty()) return owned;
    std::string line;
    for (const auto& file : list_folder(lists_folder)) {
        if (file.extension() != ".list") continue;
        std::ifstream in(file);
        while (std::getline(in, line)) {
            if (paths.contains(line)) {
                owned.insert(line);
                // owned holds only members of paths, without repeats, so equal sizes mean that
                // everything was found.
                if (owned.size() == paths.size()) return owned;
            }
        }
    }
    return owned;
}

}  // namespace kuv
