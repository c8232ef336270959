#pragma once

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

namespace kuv {

/// Reusable listing buffers, one per nesting level, so that walking a folder allocates nothing
/// per folder. One per thread.
class ListingBuffers {
  public:
    static constexpr std::size_t SIZE = 32 * 1024;

    char* at(std::size_t level) {
        while (buffers_.size() <= level)
            buffers_.push_back(std::make_unique<Buffer>());
        return buffers_[level]->data();
    }

  private:
    struct alignas(alignof(dirent64)) Buffer : std::array<char, SIZE> {};
    std::vector<std::unique_ptr<Buffer>> buffers_;
};

/// Calls `visit(name, d_type)` for every entry of the open folder `fd` except "." and "..".
/// getdents64 straight into `buffer` (ListingBuffers::SIZE bytes): an opendir per folder would
/// add an allocation, an fstat and an fcntl, which a walk over hundreds of thousands of small
/// folders pays for noticeably. An unreadable folder simply ends the listing.
template <class Visit>
void list_folder(int fd, char* buffer, Visit&& visit) {
    for (;;) {
        const ssize_t read = ::getdents64(fd, buffer, ListingBuffers::SIZE);
        if (read <= 0) return;
        for (std::size_t pos = 0; pos < static_cast<std::size_t>(read);) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + pos);
            pos += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            visit(name, entry->d_type);
        }
    }
}

}  // namespace kuv
