/*
 * Pins the exact output of the helpers that turn numbers, paths, ids and tables into terminal
 * text. Most tests walk a small table of inputs and expected strings and stream the input into the
 * failure message, so a broken row names itself. Two ideas recur: length is measured in the
 * columns a terminal shows, not in bytes, and text is cut or neutralised by whole characters. The
 * table test builds on both, since its columns only line up if measuring, shortening and padding
 * agree.
 */
#include "cli/text_format.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kuv::cli {
namespace {

TEST(HumanSize, UsesBinaryUnitsWithOneDecimal) {
    // The unit is chosen after rounding: 1048575 / 1024 is 1023.999, which one decimal would turn
    // into 1024.0, so the value moves up to 1.0 MiB. PiB is the largest unit, which is why the top
    // 64-bit value reads 16384.0 PiB (2^64 / 2^50 = 2^14).
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {419430400, "400.0 MiB"},
        {1048575, "1.0 MiB"},  // 1023.999 KiB would read "1024.0 KiB"
        {1610612736, "1.5 GiB"},
        {18446744073709551615ull, "16384.0 PiB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(human_size(bytes), text) << bytes;
    // The argument here is already in MiB and may be a fraction. 0.95367431640625 MiB is exactly
    // 1000000 bytes, and 1000000 / 1024 = 976.56, so the smaller unit is picked and rounded to
    // 976.6 KiB.
    EXPECT_EQ(human_size_mb(1.5), "1.5 MiB");
    EXPECT_EQ(human_size_mb(0.95367431640625), "976.6 KiB");
}

TEST(Grouped, PutsACommaBeforeEveryThreeDigitsFromTheRight) {
    // Groups are counted from the right, so the first may have one or two digits; the 20-digit
    // maximum starts with 18.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {12345, "12,345"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ(grouped(n), text) << n;
}

TEST(ShortenHome, ReplacesOnlyAWholeLeadingComponent) {
    // A plain prefix test is not enough: /home/adam starts with /home/ada but is another
    // directory. A trailing slash on the home makes no difference, while an empty home or "/"
    // shortens nothing, or else every absolute path would gain a "~".
    const struct {
        const char* path;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/home/ada/dev/app", "/home/ada", "~/dev/app"},
        {"/home/ada", "/home/ada", "~"},
        {"/home/ada/dev", "/home/ada/", "~/dev"},
        {"/home/adam/dev", "/home/ada", "/home/adam/dev"},
        {"/srv/x", "/home/ada", "/srv/x"},
        {"/etc/passwd", "/", "/etc/passwd"},
        {"/home/ada/x", "", "/home/ada/x"},
        {"./rel/node_modules", "/home/ada", "./rel/node_modules"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shorten_home(c.path, c.home), c.expected) << c.path << " in " << c.home;
}

TEST(TerminalSafe, NeutralisesControlCharactersButKeepsUnicode) {
    // Each control character becomes one question mark, newline, tab and DEL included. Only the
    // ESC of the sequence is replaced; the "[2J" after it stays as ordinary text.
    EXPECT_EQ(terminal_safe("evil\x1b[2Jname\n\t\x7f"), "evil?[2Jname???");
    // The ellipsis is encoded as E2 80 A6, and its middle byte has the value of a C1 control. The
    // check therefore has to look at decoded characters; a test on single bytes would damage this
    // text.
    EXPECT_EQ(terminal_safe("caf\xc3\xa9 \xe2\x80\xa6"), "café …");
    // The two bytes C2 9B are one character and give one question mark. The literal is split
    // because the hex escape would otherwise swallow the digits 31.
    EXPECT_EQ(terminal_safe("c1\xc2\x9b"
                            "31m"),
              "c1?31m");  // U+009B is a one-byte CSI
    EXPECT_EQ(terminal_safe("\xef\xbf\xbd"), "\xef\xbf\xbd");
}

TEST(Truncate, CountsCodePointsAndMarksTheCut) {
    EXPECT_EQ(truncate_end("short", 10), "short");
    // The mark counts towards the limit: seven letters plus "…" make eight.
    EXPECT_EQ(truncate_end("rust-analyzer", 8), "rust-an…");
    // A path keeps its end whole; its start gives way first, and never without "…".
    EXPECT_EQ(truncate_middle("/home/ada/dev/app/node_modules", 15), "/…/node_modules");
    // The kept tail takes 17 columns and the mark one, leaving four for the start: 4 + 1 + 17 =
    // 22.
    EXPECT_EQ(truncate_middle("/home/ada/dev/app/node_modules", 22), "/hom…/app/node_modules");
    // With one column less, "/app" is dropped as a whole component and its room goes to the start:
    // 7 + 1 + 13 = 21.
    EXPECT_EQ(truncate_middle("/home/ada/dev/app/node_modules", 21), "/home/a…/node_modules");
    EXPECT_EQ(truncate_middle("~/dev/very-long-project/node_modules", 17), "~/d…/node_modules");
    // No separator to keep a name by: the middle goes.
    EXPECT_EQ(truncate_middle("20250203_101500_node_modules", 15), "2025020…modules");
    EXPECT_EQ(display_width(truncate_middle("ééééééééééé", 5)), 5u);
    EXPECT_EQ(truncate_middle("ééééééééééé", 5), "éé…éé");
    // A limit of zero has no room even for the mark, so the result is empty.
    EXPECT_EQ(truncate_end("abc", 0), "");
}

TEST(WrapText, BreaksBetweenWordsAndIndentsEveryLine) {
    // The width includes the indent, so 14 leaves 12 for text. "one two three" needs 13 and breaks
    // before "three".
    EXPECT_EQ(wrap_text("one two three four", 14, "  "), "  one two\n  three four\n");
    // A width of 0 turns wrapping off, but the indent and the final newline stay.
    EXPECT_EQ(wrap_text("one two three four", 0, "  "), "  one two three four\n");
    // A word longer than a whole line (a long path in a rationale) is cut across lines rather
    // than running past the edge of the terminal.
    EXPECT_EQ(wrap_text("a verylongword b", 8, ""), "a\nverylong\nword b\n");
    // Twelve columns of text fit per line. The path starts on a line of its own, is cut after
    // every twelve characters, and its last piece shares a line with the next word.
    EXPECT_EQ(wrap_text("see /home/ada/dev/app/node_modules now", 14, "  "),
              "  see\n  /home/ada/de\n  v/app/node_m\n  odules now\n");
    // Wide characters take two columns each: five of them fill ten.
    EXPECT_EQ(wrap_text("漢字漢字漢 字", 12, "  "), "  漢字漢字漢\n  字\n");
}

TEST(DisplayWidth, ColumnsATerminalGivesTheText) {
    struct Case {
        std::string text;
        std::size_t width;
    };
    // Combining marks and escape sequences add no columns, and a joined emoji sequence counts as
    // one wide character. The literal with the invalid byte is split because "b" is itself a hex
    // digit.
    const Case cases[] = {
        {"node_modules", 12},
        {"café", 4},
        {"cafe\xcc\x81", 4},                                  // e + combining acute accent
        {"漢字", 4},                                          // East Asian wide
        {"\xed\x95\x9c\xea\xb8\x80", 4},                      // Hangul syllables
        {"\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", 2},          // one syllable from conjoining jamo
        {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", 2},  // ZWJ emoji sequence
        {"\x1b[1mbold\x1b[0m", 4},
        {"a\xff"
         "b",
         3},  // an invalid byte shows as one replacement character
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_width(c.text), c.width) << c.text;
    // Cuts never split a character, and the result fits.
    EXPECT_EQ(truncate_end("漢字漢字漢字", 6), "漢字…");
    // Seven columns are filled exactly: 2 for the start, 1 for the mark, 4 for the end.
    EXPECT_EQ(truncate_middle("漢字漢字漢字漢字", 7), "漢…漢字");
    // Six code points but five columns, since the accent has no width, so nothing is cut. One more
    // letter in the next check forces a cut, and the accent stays with its "e".
    EXPECT_EQ(truncate_end("cafe\xcc\x81s", 5), "cafe\xcc\x81s");
    EXPECT_EQ(truncate_end("cafe\xcc\x81s!", 5), "cafe\xcc\x81…");
}

TEST(ShellWord, IdsPasteBackIntoAShellAsTheyWere) {
    EXPECT_EQ(shell_word("20250101_090000_target"), "20250101_090000_target");
    EXPECT_EQ(shell_word("20250101_090000_漢字"), "20250101_090000_漢字");
    EXPECT_EQ(shell_word("my app"), "'my app'");
    // A single quote cannot be escaped inside single quotes, so the word closes the quote, adds an
    // escaped one and opens again.
    EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
    // Control characters switch to the $'...' form, which spells them as visible escapes; quotes
    // and backslashes then need escaping too.
    EXPECT_EQ(shell_word("tab\tname"), "$'tab\\tname'");
    EXPECT_EQ(shell_word("a\x1b[2J'\\"), "$'a\\x1b[2J\\'\\\\'");
    // Without quotes an empty word would vanish from the command line.
    EXPECT_EQ(shell_word(""), "''");
}

TEST(RenderTable, FitsTheWidthByShorteningThenDroppingColumns) {
    // PATH alone has a non-zero last field, and it is the column that goes at 40.
    const std::vector<Column> columns{
        {"PID", Align::Right, Fit::Fixed, 0},
        {"NAME", Align::Left, Fit::TruncateEnd, 0},
        {"MEM", Align::Right, Fit::Fixed, 0},
        {"PATH", Align::Left, Fit::TruncateMiddle, 1},
    };
    // Natural widths are 5, 28, 8 and 22, which with three gaps of two make 69 columns. At 40,
    // dropping PATH leaves 45, so NAME still shrinks from 28 to 23.
    const std::vector<std::vector<Cell>> rows{
        {{"7"}, {"node"}, {"1.0 GiB"}, {"/usr/lib/node/bin/node"}},
        {{"12345"}, {"rust-analyzer-proc-macro-srv"}, {"12.0 MiB"}, {"~/x"}},
    };

    EXPECT_EQ(render_table(Style{}, columns, rows),
              "  PID  NAME                               MEM  PATH\n"
              "    7  node                           1.0 GiB  /usr/lib/node/bin/node\n"
              "12345  rust-analyzer-proc-macro-srv  12.0 MiB  ~/x\n");

    // 60 columns: the name gives way first, down to what the width needs.
    const std::string at60 = render_table(Style{false, 60, ""}, columns, rows);
    std::istringstream lines(at60);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(display_width(line), 60u) << line;
    // NAME gives up the nine columns by which 69 exceeds 60: 18 characters plus the mark make 19,
    // and PATH stays whole.
    EXPECT_NE(at60.find("rust-analyzer-proc…"), std::string::npos) << at60;
    EXPECT_NE(at60.find("/usr/lib/node/bin/node"), std::string::npos) << at60;

    // 40 columns: shortening alone is not enough, so the droppable path column goes.
    EXPECT_EQ(render_table(Style{false, 40, ""}, columns, rows),
              "  PID  NAME                          MEM\n"
              "    7  node                      1.0 GiB\n"
              "12345  rust-analyzer-proc-mac…  12.0 MiB\n");
}

TEST(RenderTable, PaintsCellsOnlyWithColourAndKeepsAlignment) {
    const std::vector<Column> columns{{"A"}, {"B", Align::Right}};
    const std::vector<std::vector<Cell>> rows{{{"x", paint::RED}, {"10"}}};
    // Padding lies outside the escape codes and is worked out from visible width. The three spaces
    // in the header are the gap of two plus one that right-aligns B over the two-digit 10.
    EXPECT_EQ(render_table(Style{true, 0, ""}, columns, rows),
              "\x1b[1mA\x1b[0m   \x1b[1mB\x1b[0m\n\x1b[31mx\x1b[0m  10\n");
    EXPECT_EQ(render_table(Style{false, 0, ""}, columns, rows), "A   B\nx  10\n");
}

TEST(NearestWord, SuggestsPlausibleTyposOnly) {
    const std::vector<std::string> subcommands{"scan", "sweep",   "sludge", "vault", "ps",
                                               "mem",  "inspect", "apps",   "stop",  "pause"};
    // A null expectation means no suggestion. "insp" is accepted although three letters are
    // missing, yet "s" gets nothing even though it is one edit away from "ps".
    const std::pair<const char*, const char*> cases[] = {
        {"scna", "scan"},    {"sweeep", "sweep"}, {"valt", "vault"},
        {"insp", "inspect"}, {"slud", "sludge"},  {"pase", "pause"},
        {"xyzzy", nullptr},  {"q", nullptr},      {"s", nullptr},
    };
    for (const auto& [word, expected] : cases) {
        const auto got = nearest_word(word, subcommands);
        if (expected == nullptr) {
            EXPECT_FALSE(got.has_value()) << word << " -> " << got.value_or("");
        } else {
            EXPECT_EQ(got.value_or("<none>"), expected) << word;
        }
    }
    EXPECT_EQ(nearest_word("--jsn", {"--help", "--json", "--yes"}).value_or(""), "--json");
}

TEST(ParsePid, AcceptsOnlyUnsigned32BitIdsAboveZero) {
    EXPECT_EQ(parse_pid("1"), 1u);
    EXPECT_EQ(parse_pid("4294967295"), 4294967295u);
    // The whole string must be digits, so "12a" is refused rather than read as 12. 4294967296 is
    // one above the 32-bit maximum and must not wrap to 0.
    for (const char* bad : {"", "0", "-1", "+5", "4294967296", "99999999999", "12a", " 7", "0x10"})
        EXPECT_FALSE(parse_pid(bad).has_value()) << bad;
}

TEST(HumanDuration, ShowsTheTwoLargestUnits) {
    // Smaller remainders are left out and a lone unit stands by itself. 273600 s is 3 * 86400 plus
    // 14400, hence 3d 4h.
    EXPECT_EQ(human_duration(45), "45s");
    EXPECT_EQ(human_duration(723), "12m 3s");
    EXPECT_EQ(human_duration(7500), "2h 5m");
    EXPECT_EQ(human_duration(273600), "3d 4h");
}

}  // namespace
}  // namespace kuv::cli
