// The backend's answer is decoded strictly and written back compactly; these cases pin down
// what nlohmann::json does for each rule rather than trusting it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_codec.h"
#include "core/utf8.h"

namespace {

using velkor::is_valid_utf8;
using velkor::json::decode;
using velkor::json::encode;

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += "{\"a\":";
    }
    text += "0";
    text += std::string(depth, '}');
    return text;
}

// Names each parameterised case after its `name` member, in test names and failure output.
constexpr auto case_name = [](const auto& test) { return std::string(test.param.name); };

template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

struct RoundTrip {
    std::string_view name;
    std::string input;
    std::string output;
};

class JsonRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(JsonRoundTrip, EncodesDecodedValueCompactly) {
    const auto value = decode(GetParam().input);
    ASSERT_TRUE(value.has_value()) << GetParam().input;
    EXPECT_EQ(encode(*value), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRoundTrip,
    ::testing::Values(
        RoundTrip{"MembersSortedAtEveryDepth", R"({"b":1,"a":{"d":[{"y":1,"x":2}],"c":3}})",
                  R"({"a":{"c":3,"d":[{"x":2,"y":1}]},"b":1})"},
        // Byte order of UTF-8, not UTF-16: U+FFFF (EF BF BF) sorts before U+1F600 (F0 9F ...),
        // a prefix before its extensions, upper case before lower case.
        RoundTrip{"MembersInUtf8ByteOrder",
                  "{\"\xF0\x9F\x98\x80\":1,\"\xEF\xBF\xBF\":2,\"z\":3,\"\xC3\xA9\":4,\"ab\":5,"
                  "\"a\":6,\"Z\":7}",
                  "{\"Z\":7,\"a\":6,\"ab\":5,\"z\":3,\"\xC3\xA9\":4,\"\xEF\xBF\xBF\":2,"
                  "\"\xF0\x9F\x98\x80\":1}"},
        RoundTrip{"LastDuplicateWins", R"({"a":1,"b":0,"a":2})", R"({"a":2,"b":0})"},
        RoundTrip{"LastDuplicateWinsOverContainers", R"({"a":{"x":[1]},"a":[{"k":1,"k":[]}]})",
                  R"({"a":[{"k":[]}]})"},
        RoundTrip{"WhitespaceAroundValue", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n\r\t ", R"({"a":[1,2]})"},
        RoundTrip{"Literals", R"([null,true,false,{},[],""])", R"([null,true,false,{},[],""])"},
        RoundTrip{"BareScalar", "null", "null"},
        RoundTrip{"SixtyFourBitEdgesExact",
                  "[9223372036854775807,-9223372036854775808,18446744073709551615,0,-0]",
                  "[9223372036854775807,-9223372036854775808,18446744073709551615,0,0]"},
        // 2^64 + 1 reads as the double 2^64, whose plain spelling is as short as any other.
        RoundTrip{"PastSixtyFourBitsBecomesDouble",
                  "[18446744073709551617,-9223372036854775809,123456789012345678901234567890]",
                  "[18446744073709551616,-9223372036854775808,1.2345678901234568e+29]"},
        RoundTrip{"ShortestDoubleThatReadsBack",
                  "[0.1,0.30000000000000004,1.0,1e2,1E-7,2.5e+300,-0.0,5e-324,1e-400,"
                  "1.7976931348623157e308,3.14159265358979323846]",
                  "[0.1,0.30000000000000004,1,100,1e-07,2.5e+300,-0,5e-324,0,"
                  "1.7976931348623157e+308,3.141592653589793]"},
        RoundTrip{"StringEscapes", R"(["\u0041\n\t\b\f\r\u001f\u0000\"\\\/\u00e9\ud83d\ude00"])",
                  "[\"A\\n\\t\\b\\f\\r\\u001f\\u0000\\\"\\\\/\xC3\xA9\xF0\x9F\x98\x80\"]"},
        RoundTrip{"RawUtf8Kept", "\"\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF\"",
                  "\"\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF\""},
        RoundTrip{"DeepestAllowedArrays", nested_arrays(127), nested_arrays(127)},
        RoundTrip{"DeepestAllowedObjects", nested_objects(127), nested_objects(127)}),
    case_name);

struct Refused {
    std::string_view name;
    std::string input;
};

class JsonRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(JsonRefused, DoesNotDecode) { EXPECT_FALSE(decode(GetParam().input).has_value()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRefused,
    ::testing::Values(
        Refused{"Empty", ""}, Refused{"OnlyWhitespace", " \n\t"},
        Refused{"TrailingGarbage", R"({"a":1} x)"}, Refused{"TwoValues", "[1] [2]"},
        // nlohmann's lexer takes a NUL byte for the end of the input.
        Refused{"TrailingNul", std::string("{}\0", 3)},
        Refused{"GarbageAfterNul", std::string("{}\0{}", 5)},
        Refused{"ByteOrderMark", "\xEF\xBB\xBF{}"}, Refused{"TooDeepArrays", nested_arrays(128)},
        Refused{"TooDeepObjects", nested_objects(128)},
        Refused{"TooDeepMixed", "{\"a\":" + nested_arrays(127) + "}"},
        // Stopped at the first level too deep, so an enormous nesting costs nothing.
        Refused{"HugeNesting", std::string(1'000'000, '[')}, Refused{"LeadingZero", "01"},
        Refused{"BareDecimalPoint", "1."}, Refused{"LeadingDecimalPoint", ".5"},
        Refused{"PlusSign", "+1"}, Refused{"NaN", "NaN"}, Refused{"Infinity", "-Infinity"},
        Refused{"BeyondDoubleRange", "1e400"}, Refused{"TrailingComma", "[1,]"},
        Refused{"SingleQuotes", "'a'"}, Refused{"Comment", "/* c */ 1"},
        Refused{"RawControlInString", "\"a\tb\""}, Refused{"Unterminated", "\"abc"},
        Refused{"LoneEscapedSurrogate", R"("\ud800")"}, Refused{"Utf8OutsideString", "\xC3\xA9"}),
    case_name);

struct Utf8Case {
    std::string_view name;
    std::string bytes;
    bool valid;
};

class Utf8Validity : public ::testing::TestWithParam<Utf8Case> {};

// The same byte sequences decide both the environment's base URL (is_valid_utf8) and whether
// a JSON string decodes.
TEST_P(Utf8Validity, AgreesWithJsonStrings) {
    const auto& [name, bytes, valid] = GetParam();
    EXPECT_EQ(is_valid_utf8(bytes), valid);
    EXPECT_EQ(decode("\"" + bytes + "\"").has_value(), valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Validity,
    ::testing::Values(Utf8Case{"Ascii", "abc", true}, Utf8Case{"TwoBytes", "\xC3\xA9", true},
                      Utf8Case{"ThreeBytes", "\xE2\x82\xAC", true},
                      Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", true},
                      Utf8Case{"OverlongTwoBytes", "\xC0\xAF", false},
                      Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", false},
                      Utf8Case{"OverlongFourBytes", "\xF0\x80\x80\xAF", false},
                      Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", false},
                      Utf8Case{"AboveLastCodePoint", "\xF4\x90\x80\x80", false},
                      Utf8Case{"Truncated", "\xE2\x82", false},
                      Utf8Case{"LoneContinuation", "\x80", false},
                      Utf8Case{"InvalidByte", "\xFF", false}),
    case_name);

// A body of many small values costs far more decoded than as text; past the bound it is refused
// before it is built, however the values are shaped.
TEST(JsonValueCount, RefusesTextsWithMoreValuesThanTheBound) {
    const auto array_of = [](std::size_t count, const std::string& element) {
        std::string text = "[";
        for (std::size_t i = 0; i < count; ++i) {
            text += (i == 0 ? "" : ",") + element;
        }
        return text + "]";
    };
    const std::size_t bound = velkor::json::max_value_count;
    // The outer array counts as one value, each element as one more.
    EXPECT_TRUE(decode(array_of(bound - 1, "0")).has_value());
    EXPECT_FALSE(decode(array_of(bound, "0")).has_value());
    EXPECT_TRUE(decode(array_of(bound - 1, "[]")).has_value());
    EXPECT_FALSE(decode(array_of(bound, "[]")).has_value());
    EXPECT_FALSE(decode(array_of(bound / 2, R"({"a":1})")).has_value());
}

}  // namespace
