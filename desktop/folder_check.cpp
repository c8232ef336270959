/*
 * Turns a typed folder into a normalized path, then asks the file system about it, with the first
 * failed test supplying the error.
 */
#include "desktop/folder_check.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace kuv {

namespace fs = std::filesystem;

FolderCheck check_folder(const std::string& typed, const std::string& home) {
    fs::path path;
    if (typed == "~") {
        path = home;
    } else if (typed.starts_with("~/")) {
        // Cuts the two characters "~/": with home "/home/u", "~/docs" becomes "/home/u/docs".
        path = fs::path(home) / typed.substr(2);
    } else if (fs::path(typed).is_relative()) {
        // A page has no working folder a person could know of: relative means from home.
        path = fs::path(home) / typed;
    } else {
        path = typed;
    }
    FolderCheck check{path.lexically_normal().string(), std::nullopt};
    // Normalizing keeps a trailing slash, so "/data/" becomes "/data" here; the size test spares
    // the root "/".
    if (check.path.size() > 1 && check.path.ends_with('/')) check.path.pop_back();

    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        check.error = "No such folder: " + typed;
    } else if (!fs::is_directory(status)) {
        // Listing needs read permission, entering needs execute.
        check.error = "Not a folder: " + typed;
    } else if (::access(check.path.c_str(), R_OK | X_OK) != 0) {
        check.error = "Cannot read folder: " + typed;
    }
    return check;
}

}  // namespace kuv
