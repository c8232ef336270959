#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <memory>
#include <string>

namespace kuv::cli {

/// The width every help text fits, whatever the terminal: help is read in terminals, pagers and
/// the manual page alike, and 80 columns suit all three.
inline constexpr std::size_t HELP_WIDTH = 80;

/// CLI11's help layout with every description wrapped at word boundaries to HELP_WIDTH, its
/// continuation lines under the description column.
std::shared_ptr<CLI::Formatter> wrapping_formatter();

/// `text` wrapped to `width` columns at spaces; lines already short enough stay as they are,
/// and a longer line's continuations keep its indentation. A word longer than the width stays
/// whole on its own line.
std::string wrap_help_text(const std::string& text, std::size_t width);

}  // namespace kuv::cli
