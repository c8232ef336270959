/*
 * Checks that property lists in the old text form, XML and binary are read to the same values or
 * refused with an error, and how a file name splits into stem and extension. Ordinary jobs come
 * from the fixtures, while binary_plist and array_object assemble files byte by byte, which allows
 * cycles and heavy sharing. A failed parse carries an error, and is_too_large tells input beyond
 * the limits from malformed input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/security/entry_file.h"
#include "core/security/plist_reader.h"
#include "core/security/text_plist.h"
#include "tests/security/plist_fixtures.h"

namespace kuv {
namespace {

// A binary property list from raw objects, with 4-byte offsets and references.
std::string binary_plist(const std::vector<std::string>& objects, std::uint64_t top = 0) {
    // Writes the most significant byte first: be(258, 4) gives 00 00 01 02.
    const auto be = [](std::uint64_t v, int width) {
        std::string out;
        for (int k = width - 1; k >= 0; --k)
            out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
        return out;
    };
    std::string body = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& o : objects) {
        // Offsets count from the start of the file, so the first object is at 8, just after the
        // magic.
        offsets.push_back(body.size());
        body += o;
    }
    const std::uint64_t table = body.size();
    for (auto off : offsets)
        body += be(off, 4);
    // The trailer takes 32 bytes: six zeros, the two widths of 4, then the object count, the
    // root's index and the table's position in eight bytes each. The zeros are made by count
    // because a literal would end at its first NUL.
    body += std::string(6, '\0') + "\x04\x04" + be(objects.size(), 8) + be(top, 8) + be(table, 8);
    return body;
}

// The marker's low four bits hold the count, so this form fits at most 14 references; 15 announces
// a separate count. Two references give 0xA2 and eight bytes, four per reference to match the
// width in binary_plist's trailer.
std::string array_object(const std::vector<std::uint32_t>& refs) {
    std::string o(1, static_cast<char>(0xA0 | refs.size()));
    for (auto r : refs) {
        for (int k = 3; k >= 0; --k)
            o.push_back(static_cast<char>((r >> (8 * k)) & 0xFF));
    }
    return o;
}

TEST(TextPlist, ReadsDictionariesArraysStringsDataAndComments) {
    // The raw string keeps its backslashes, so the parser and not the compiler has to decode the
    // escapes.
    const auto value = parse_text_plist(R"(// a launchd job in the old text form
{
    Label = "com.example.\"quoted\"\tjob";   /* block
    comment */
    Program = /usr/local/bin/tool-1.2;
    ProgramArguments = ( tool, "-c", 'single quoted', "caf\U00e9 \UD83D\UDE00 \UD83D!", );
    Empty = ();
    Blob = <0a0B ff>;
    RunAtLoad = <*BY>;
    Nested = { Inner = ( { Deep = x; } ); };
    Octal = "\101\n";
})");
    ASSERT_TRUE(value) << value.error();
    ASSERT_TRUE(value->is_dictionary());
    EXPECT_EQ(value->find("Label")->text, "com.example.\"quoted\"\tjob");
    EXPECT_EQ(value->find("Program")->text, "/usr/local/bin/tool-1.2");
    const auto& args = value->find("ProgramArguments")->items;
    // Four, not five: the comma before the closing parenthesis adds no empty item.
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[1].text, "-c");
    EXPECT_EQ(args[2].text, "single quoted");
    // \U escapes are UTF-16 units: a pair forms one character, a lone surrogate is replaced.
    EXPECT_EQ(args[3].text, "caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD!");
    EXPECT_TRUE(value->find("Empty")->is_array());
    EXPECT_EQ(value->find("Blob")->text, std::string("\x0a\x0b\xff", 3));
    EXPECT_TRUE(value->find("RunAtLoad")->is_boolean());
    EXPECT_TRUE(value->find("RunAtLoad")->boolean);
    EXPECT_EQ(value->find("Nested")->find("Inner")->items.at(0).find("Deep")->text, "x");
    EXPECT_EQ(value->find("Octal")->text, "A\n");
}

TEST(TextPlist, ReadsARootDictionaryWithoutBracesAndLastDuplicateWins) {
    const auto value = parse_text_plist("\xEF\xBB\xBFLabel = first; \"Label\" = second;\n");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->find("Label")->text, "second");
}

TEST(TextPlist, RefusesMalformedInput) {
    // Mostly brackets, strings or comments left open, separators left out, bad hex digits and
    // trailing text. The last three nest thousands of levels, where a recursive parser without a
    // limit would exhaust its stack; the final one is balanced, so depth is the one reason to
    // refuse it.
    const std::vector<std::string> cases = {
        "",
        "   // only a comment",
        "{",
        "{ Label = x }",
        "{ Label = \"open }",
        "{ Label = x; /* open",
        "( a b )",
        "( a, ",
        "<0g>",
        "<abc>",
        "<*Bmaybe>",
        "<*I12x>",
        "{ = x; }",
        "{ Label x; }",
        "{ Label = x; } trailing",
        "\"\\",
        "Label = x",
        std::string(100000, '('),
        std::string(100000, '{'),
        "{a=" + std::string(5000, '(') + std::string(5000, ')') + ";}",
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(parse_text_plist(text)) << text.substr(0, 60);
    }
}

TEST(ParsePlist, ReadsTheSameJobFromEveryEncoding) {
    const test::JobFields job{"com.example.job", "/bin/sh", {"sh", "-c", "true"}, true};
    const std::string text =
        "{ Label = com.example.job; Program = /bin/sh; ProgramArguments = (sh, \"-c\", true);"
        " RunAtLoad = <*BY>; }";
    // parse_plist is not told the encoding, so it has to recognise each one from the bytes.
    for (const auto& bytes : {test::job_xml(job), test::job_binary(job), text}) {
        const auto value = parse_plist(bytes);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(value->find("Label")->text, "com.example.job");
        EXPECT_EQ(value->find("Program")->text, "/bin/sh");
        ASSERT_EQ(value->find("ProgramArguments")->items.size(), 3u);
        EXPECT_EQ(value->find("ProgramArguments")->items[2].text, "true");
        EXPECT_TRUE(value->find("RunAtLoad")->boolean);
    }
}

TEST(ParsePlist, RefusesTruncatedAndCorruptBinaryWithoutCrashing) {
    const std::string good =
        test::job_binary({"com.example.job", "/bin/sh", {"sh", "-c", "x"}, false});
    ASSERT_TRUE(parse_plist(good));
    // Each position is tried twice: the file cut off there, and the whole file with that byte set
    // to 0xFF. The results are ignored because some damaged files may still parse; what counts is
    // that every call returns.
    for (std::size_t n = 0; n < good.size(); ++n) {
        (void)parse_plist(good.substr(0, n));  // must not crash; most prefixes fail
        std::string flipped = good;
        flipped[n] = static_cast<char>(0xFF);
        (void)parse_plist(flipped);
    }
    EXPECT_FALSE(parse_plist(good.substr(0, good.size() - 1)));
}

TEST(ParsePlist, RefusesCyclesSharedExpansionAndDeepNesting) {
    // An array holding itself; two arrays holding each other.
    EXPECT_FALSE(parse_plist(binary_plist({array_object({0})})));
    EXPECT_FALSE(parse_plist(binary_plist({array_object({1}), array_object({0})})));

    // Forty arrays each holding the next twice: 2^40 nodes once expanded.
    std::vector<std::string> doubling;
    for (std::uint32_t i = 0; i < 40; ++i)
        doubling.push_back(array_object({i + 1, i + 1}));
    doubling.push_back("\x09");  // true
    EXPECT_FALSE(parse_plist(binary_plist(doubling)));

    std::vector<std::string> chain;
    // Nothing is shared here, since each array holds one reference; the depth of 100000 is what
    // must be refused.
    for (std::uint32_t i = 0; i < 100000; ++i)
        chain.push_back(array_object({i + 1}));
    chain.push_back("\x09");
    EXPECT_FALSE(parse_plist(binary_plist(chain)));

    // A shallow shared object is fine.
    const auto shared = parse_plist(binary_plist({array_object({1, 1}), "\x09"}));
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ(shared->items.size(), 2u);

    std::string deep_xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 200000; ++i)
        deep_xml += "<array>";
    EXPECT_FALSE(parse_plist(deep_xml));
    // With the tags closed the document is balanced, which leaves depth as the reason to refuse
    // it.
    for (int i = 0; i < 200000; ++i)
        deep_xml += "</array>";
    EXPECT_FALSE(parse_plist(deep_xml + "</plist>"));
}

TEST(ParsePlist, ReadsABinaryKeyHoldingANulCharacter) {
    // {"a\0b": true, "Label": "x"}: libplist itself aborts on such a key unless it is patched.
    std::string dict = "\xD2";
    // 0xD2 marks a dictionary of two pairs. The key references come first, 1 and 2, then the
    // values, 3 and 4.
    for (std::uint32_t ref : {1u, 2u, 3u, 4u})
        dict += std::string("\0\0\0", 3) + static_cast<char>(ref);
    // The NUL key needs its explicit length of 4, the marker and three characters. Its marker is a
    // literal of its own because \x53a would be read as one longer hex escape.
    const auto value = parse_plist(binary_plist({dict,
                                                 std::string("\x53"
                                                             "a\0b",
                                                             4),
                                                 "\x55Label", "\x09", "\x51x"}));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->find("Label")->text, "x");
    EXPECT_EQ(value->keys.size(), 2u);
}

TEST(ParsePlist, RefusesTruncatedXmlAndOversizedInput) {
    const std::string xml = test::job_xml({"com.example.job", "/bin/sh", {}, false});
    for (const std::string& malformed :
         {xml.substr(0, xml.size() / 2),
          std::string("<?xml version=\"1.0\"?><plist><dict><key>Label</key>"),
          binary_plist({array_object({0})})}) {
        const auto value = parse_plist(malformed);
        ASSERT_FALSE(value);
        EXPECT_FALSE(is_too_large(value.error())) << value.error();
    }
    // Well-formed input beyond the readers' limits is told apart: the scan reports it.
    std::vector<std::string> wide_sharing;
    for (std::uint32_t i = 0; i < 30; ++i)
        wide_sharing.push_back(array_object({i + 1, i + 1}));
    wide_sharing.push_back("\x09");
    // The arrays stay open, so the depth limit has to be reached before the end of the text is
    // found missing.
    std::string deep_xml = "<plist>";
    for (int i = 0; i < 300; ++i)
        deep_xml += "<array>";
    for (const std::string& beyond :
         {std::string(MAX_ENTRY_FILE_BYTES + 1, ' '), binary_plist(wide_sharing), deep_xml}) {
        const auto value = parse_plist(beyond);
        ASSERT_FALSE(value);
        EXPECT_TRUE(is_too_large(value.error())) << value.error();
    }
}

// Pairs each character with a zero byte, in front for big-endian and behind for little-endian: '<'
// becomes 00 3C or 3C 00.
std::string utf16(std::string_view ascii, bool big_endian, bool bom) {
    std::string out = bom ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : ascii) {
        out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

TEST(ParsePlist, ReadsUtf16XmlAndReadsEveryLineEndAsLf) {
    const std::string job =
        "<?xml version=\"1.0\" encoding=\"@\"?>\r\n<plist version=\"1.0\">\r\n<dict>\r\n"
        "<key>Label</key><string>one\r\ntwo\rthree&#13;</string>\r\n</dict>\r\n</plist>\r\n";
    const auto with = [&](std::string_view encoding) {
        std::string text = job;
        text.replace(text.find('@'), 1, encoding);
        return text;
    };
    // The last two carry no byte order mark, so the order has to be worked out from the bytes
    // themselves.
    for (const auto& bytes :
         {with("UTF-8"), utf16(with("UTF-16"), false, true), utf16(with("UTF-16"), true, true),
          utf16(with("UTF-16"), false, false), utf16(with("UTF-16"), true, false)}) {
        const auto value = parse_plist(bytes);
        ASSERT_TRUE(value) << value.error();
        // CR LF and a lone CR both become LF, but &#13; is a character reference, expanded after
        // that step, and stays a CR.
        EXPECT_EQ(value->find("Label")->text, "one\ntwo\nthree\r");
    }
    // The old text form saved as UTF-16 reads too.
    const auto text = parse_plist(utf16("{ Label = x; }", false, true));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->find("Label")->text, "x");
}

TEST(ParsePlist, ReadsALargeBinaryArrayInLinearTime) {
    // 200,000 shared references to one string: libplist's indexed access would make this
    // quadratic (minutes); walking it is a fraction of a second.
    constexpr std::uint32_t N = 200000;
    // 0xAF says that the count follows as an integer object, and 0x12 that it has four bytes:
    // 200000 is 00 03 0D 40.
    std::string array = "\xAF\x12";
    for (int k = 3; k >= 0; --k)
        array.push_back(static_cast<char>((N >> (8 * k)) & 0xFF));
    for (std::uint32_t i = 0; i < N; ++i)
        array += std::string("\0\0\0\x01", 4);
    const auto value = parse_plist(binary_plist({array, "\x51x"}));
    ASSERT_TRUE(value) << value.error();
    ASSERT_EQ(value->items.size(), N);
    EXPECT_EQ(value->items.back().text, "x");
}

TEST(FileExtension, FollowsTheLastDotUnlessItLeadsTheName) {
    struct Case {
        std::string name, extension, stem;
    };
    // The letter case is kept, and a final dot gives an empty extension and leaves the stem. The
    // name ".." is special: its last dot is not its first character, yet the whole name stays the
    // stem, while "a..plist" splits into "a." and "plist".
    for (const auto& c : std::vector<Case>{{"com.example.job.plist", "plist", "com.example.job"},
                                           {"job.PLIST", "PLIST", "job"},
                                           {".plist", "", ".plist"},
                                           {"..", "", ".."},
                                           {"plist", "", "plist"},
                                           {"job.", "", "job"},
                                           {"a..plist", "plist", "a."}}) {
        EXPECT_EQ(file_extension(c.name), c.extension) << c.name;
        EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
    }
}

}  // namespace
}  // namespace kuv
