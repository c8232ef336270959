/*
 * Supplies a CLI11 formatter that lays out options and subcommands in two columns and wraps their
 * text to a fixed width. wrap_help_text splits a text into lines and wrap_line breaks the long
 * ones at spaces; entry then sets the result beside or below the name.
 */
#include "cli/help_format.h"

#include <sstream>
#include <vector>

#include "cli/text_format.h"

namespace kuv::cli {
namespace {

// The left column: wide enough for "-y,--yes" style names and the longest subcommand name, so
// the descriptions get as much of the line as they can.
constexpr std::size_t NAME_COLUMN = 22;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string wrap_line(const std::string& line, std::size_t width) {
    // A line that fits keeps its inner spacing; a longer one is rebuilt from its words, so runs of
    // spaces shrink to one.
    if (display_width(line) <= width) return line;
    const std::size_t indent_size = line.find_first_not_of(' ');
    const std::string indent(indent_size == std::string::npos ? 0 : indent_size, ' ');
    std::istringstream words(line);
    std::string word;
    std::string out;
    std::string current = indent;
    bool empty = true;
    while (words >> word) {
        // At width 10, "  aaa bbb ccc" takes 13 columns: "  aaa" plus "bbb" needs 5 + 1 + 3 = 9
        // and fits, adding "ccc" needs 13, so it starts a new line after the same two spaces.
        const std::size_t needed = display_width(current) + (empty ? 0 : 1) + display_width(word);
        // Without the empty test, a word too long for the width would leave a line holding just
        // the indent before it.
        if (!empty && needed > width) {
            out += current + "\n";
            current = indent;
            empty = true;
        }
        current += (empty ? "" : " ") + word;
        empty = false;
    }
    return out + current;
}

class WrappingFormatter : public CLI::Formatter {
  public:
    WrappingFormatter() { column_width(NAME_COLUMN); }

    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        return entry(make_option_name(opt, is_positional) + make_option_opts(opt),
                     make_option_desc(opt));
    }

    std::string make_subcommand(const CLI::App* sub) const override {
        return entry(sub->get_display_name(true), sub->get_description());
    }

    std::string make_description(const CLI::App* app) const override {
        const std::string text = CLI::Formatter::make_description(app);
        if (text.empty()) return text;
        return wrap_help_text(text, HELP_WIDTH);
    }

  private:
    // "  NAME        description" with the description wrapped under its column; a name wider
    // than the column puts the description on the next line.
    std::string entry(const std::string& name, const std::string& description) const {
        const std::string left = "  " + name;
        const std::string pad(NAME_COLUMN, ' ');
        const std::string wrapped = wrap_help_text(description, HELP_WIDTH - NAME_COLUMN);
        std::string out = left;
        bool first = true;
        for (const auto& line : split_lines(wrapped)) {
            // A name of up to 19 characters makes left at most 21 long, which leaves at least one
            // space before the description at column 22.
            if (first && left.size() < NAME_COLUMN) {
                out += std::string(NAME_COLUMN - left.size(), ' ') + line;
            } else {
                out += "\n" + pad + line;
            }
            first = false;
        }
        return out + "\n";
    }
};

}  // namespace

std::string wrap_help_text(const std::string& text, std::size_t width) {
    std::string out;
    for (const auto& line : split_lines(text))
        out += wrap_line(line, width) + "\n";
    // Each line was given a newline above; the last one goes unless the text itself ended with
    // one.
    if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
    return out;
}

std::shared_ptr<CLI::Formatter> wrapping_formatter() {
    return std::make_shared<WrappingFormatter>();
}

}  // namespace kuv::cli
