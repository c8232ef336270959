#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kuv {

/// The items a person chose in a page, by the path the page was shown: a batch then acts only
/// on those of its findings. Absent means the whole batch, as without a choice.
using Chosen = std::optional<std::vector<std::string>>;

inline bool is_chosen(const Chosen& chosen, std::string_view path) {
    return !chosen || std::find(chosen->begin(), chosen->end(), path) != chosen->end();
}

/// The findings whose `path` text was chosen, in their own order.
template <typename Finding>
std::vector<Finding> only_chosen(std::vector<Finding> findings, const Chosen& chosen) {
    if (chosen) {
        std::erase_if(findings, [&](const Finding& f) { return !is_chosen(chosen, f.path); });
    }
    return findings;
}

}  // namespace kuv
