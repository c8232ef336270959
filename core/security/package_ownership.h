#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kuv {

/// Where dpkg keeps one file list per installed package ("<package>.list", a path a line).
inline constexpr const char* DPKG_FILE_LISTS = "/var/lib/dpkg/info";

/// The spellings under which a package may have recorded an existing file: the path as found,
/// its resolved form, and for each the other spelling of a merged /usr (/bin/x and /usr/bin/x).
std::vector<std::string> ownership_candidates(const std::filesystem::path& file);

/// Which of `paths` some installed package ships, from one pass over the package file lists
/// (each read once, stopping early when every path is found). A missing folder owns nothing.
std::set<std::string> package_owned_paths(const std::set<std::string>& paths,
                                          const std::filesystem::path& lists_folder);

}  // namespace kuv
