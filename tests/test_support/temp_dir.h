#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kuv::test {

/// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

  private:
    std::filesystem::path path_;
};

/// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);

/// Writes `content` to `file` (a shell script that succeeds by default) and makes it executable.
void write_executable(const std::filesystem::path& file,
                      std::string_view content = "#!/bin/sh\nexit 0\n");

/// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

}  // namespace kuv::test
