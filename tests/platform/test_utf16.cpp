// UTF-8 <-> UTF-16 as the Windows code converts every text it hands to the system and back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/utf16.h"

namespace velkor::platform {
namespace {

Utf16String units(std::initializer_list<unsigned> values) {
    Utf16String text;
    for (const unsigned value : values) {
        text.push_back(static_cast<Utf16Char>(value));
    }
    return text;
}

struct Pair {
    std::string utf8;
    Utf16String utf16;
};

TEST(Utf16, WellFormedTextGoesBothWaysUnchanged) {
    const std::vector<Pair> pairs{
        {"", {}},
        {"Velkor", units({'V', 'e', 'l', 'k', 'o', 'r'})},
        // Two-, three- and four-byte forms: é, the typographic apostrophe, an emoji (a pair).
        {"\xC3\xA9", units({0xE9})},
        {"l\xE2\x80\x99"
         "a",
         units({'l', 0x2019, 'a'})},
        {"\xF0\x9F\x8E\xAE", units({0xD83C, 0xDFAE})},
        {"C:\\Users\\Zo\xC3\xAB\\AppData",
         units({'C', ':',  '\\', 'U', 's', 'e', 'r', 's', '\\', 'Z',
                'o', 0xEB, '\\', 'A', 'p', 'p', 'D', 'a', 't',  'a'})},
        // The ends of each range.
        {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
         units({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0xDBFF, 0xDFFF})},
    };
    for (const auto& pair : pairs) {
        EXPECT_EQ(widen(pair.utf8), pair.utf16) << pair.utf8;
        EXPECT_EQ(narrow(pair.utf16), pair.utf8) << pair.utf8;
    }
}

TEST(Utf16, EachIllFormedUtf8SequenceBecomesOneReplacement) {
    const std::vector<Pair> cases{
        {"a\x80z", units({'a', 0xFFFD, 'z'})},                          // a stray continuation byte
        {"a\xC3", units({'a', 0xFFFD})},                                // cut off at the end
        {"\xE2\x80z", units({0xFFFD, 'z'})},                            // cut off before a letter
        {"\xC0\xAF", units({0xFFFD, 0xFFFD})},                          // an overlong slash
        {"\xE0\x80\x80", units({0xFFFD, 0xFFFD, 0xFFFD})},              // an overlong zero
        {"\xED\xA0\x80", units({0xFFFD, 0xFFFD, 0xFFFD})},              // an encoded surrogate
        {"\xF4\x90\x80\x80", units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},  // above U+10FFFF
        {"\xF5\xFF", units({0xFFFD, 0xFFFD})},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(widen(each.utf8), each.utf16) << each.utf8.size();
    }
}

TEST(Utf16, LoneSurrogatesBecomeReplacements) {
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(narrow(units({'a', 0xD800, 'b'})), "a" + replacement + "b");
    EXPECT_EQ(narrow(units({0xDC00, 0xD83C})), replacement + replacement);
    EXPECT_EQ(narrow(units({0xD83C, 0xD83C, 0xDFAE})), replacement + "\xF0\x9F\x8E\xAE");
}

TEST(Utf16, PathsFromUtf8TextKeepEveryName) {
    for (const std::string text : {"C:\\Users\\Zo\xC3\xAB\\AppData",
                                   "/home/zo\xC3\xAB/l\xE2\x80\x99"
                                   "an",
                                   "\xF0\x9F\x8E\xAE.json"}) {
        const std::filesystem::path path = utf8_path(text);
        const std::u8string back = path.u8string();
        EXPECT_EQ(std::string(back.begin(), back.end()), text);
#ifdef _WIN32
        EXPECT_EQ(path.native(), widen(text));
#endif
    }
}

}  // namespace
}  // namespace velkor::platform
