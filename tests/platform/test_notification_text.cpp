// The text a rank alert hands the system: bounded, and without what could disguise it.

#include <gtest/gtest.h>

#include <string>

#include "platform/notification_text.h"
#include "platform/utf16.h"

namespace velkor::platform {
namespace {

TEST(NotificationText, ControlAndBidiCharactersGoAndTheTextIsBounded) {
    struct Case {
        const char* name;
        std::string utf8;
        std::size_t max_units;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "Rang : Diamant II", 64, "Rang : Diamant II"},
        {"line breaks and tabs", "Nouveau\nrang\t!\r\n", 64, "Nouveau rang !  "},
        {"other controls",
         std::string("a\x01"
                     "b\x1b[31mc\x7f") +
             "d\xc2\x85"
             "e",
         64, "ab[31mcde"},
        // An override would show "evil" backwards inside the player's name.
        {"bidi overrides and isolates",
         "Zo\xc3\xab \xe2\x80\xae"
         "live\xe2\x80\xac \xe2\x81\xa6x\xe2\x81\xa9 \xe2\x80\x8f",
         64, "Zo\xc3\xab live x "},
        {"cut with an ellipsis", "abcdefghij", 5, "abcd\xe2\x80\xa6"},
        {"exactly the bound", "abcde", 5, "abcde"},
        // A character outside the BMP takes two units and is never cut in half.
        {"never half a pair", "abc\xf0\x9f\x8f\x86zz", 5, "abc\xe2\x80\xa6"},
        {"a pair that fits", "ab\xf0\x9f\x8f\x86zz", 5, "ab\xf0\x9f\x8f\x86\xe2\x80\xa6"},
        {"ill-formed UTF-8",
         "a\xff"
         "b",
         64,
         "a\xef\xbf\xbd"
         "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(notification_line(c.utf8, c.max_units)), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velkor::platform
