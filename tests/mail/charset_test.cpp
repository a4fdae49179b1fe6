// Deciding a message's charset from its UTF-8 texts, and the conversion.
#include "mail/charset.h"

#include <gtest/gtest.h>

namespace {

// Checks the path from text to wire: IsUtf8 and FitsLatin1 judge one text, MessageCharset picks
// one charset for a set of texts, and InCharset converts a text into it.
struct Utf8Case {
    const char* label;
    std::string text;
    bool utf8, latin1;
};

TEST(Charset, WellFormedUtf8AndWhetherLatin1HoldsIt)
{
    // The limit lies at U+00FF: C3 BF still fits Latin-1, C5 81 (U+0141) does not. Malformed input
    // fails both checks.
    const Utf8Case cases[] = {
        {"ascii", "plain", true, true},
        {"empty", "", true, true},
        {"e acute", "caf\xC3\xA9", true, true},
        {"y diaeresis, the last of Latin-1", "\xC3\xBF", true, true},
        {"C1 control U+0085", "\xC2\x85", true, true},
        {"L stroke", "\xC5\x81", true, false},
        {"euro", "\xE2\x82\xAC", true, false},
        {"four bytes", "\xF0\x9F\x98\x80", true, false},
        {"overlong slash", "\xC0\xAF", false, false},
        {"lone continuation", "\x80", false, false},
        {"cut sequence", "\xE2\x82", false, false},
        {"surrogate", "\xED\xA0\x80", false, false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, false},
        {"Latin-1 byte, not UTF-8", "caf\xE9", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.label;
        EXPECT_EQ(FitsLatin1(c.text), c.latin1) << c.label;
    }
}

TEST(Charset, OneTextBeyondLatin1MakesTheMessageUtf8)
{
    EXPECT_STREQ(MessageCharset({}), "ISO-8859-1");
    // The literal is split before "e", which would otherwise be read as a further digit of the hex
    // escape.
    EXPECT_STREQ(MessageCharset({"Gr\xC3\xBC\xC3\x9F" "e", "plain"}), "ISO-8859-1");
    EXPECT_STREQ(MessageCharset({"plain", "5 \xE2\x82\xAC"}), "UTF-8");
}

TEST(Charset, TextsConvertForTheirCharset)
{
    EXPECT_EQ(InCharset("Gr\xC3\xBC\xC3\x9F" "e", "ISO-8859-1"), "Gr\xFC\xDF" "e");
    // A character Latin-1 lacks becomes one question mark, however many bytes it had; in malformed
    // text, as in the last line here, each of the two bad bytes gets its own.
    EXPECT_EQ(InCharset("5 \xE2\x82\xAC", "ISO-8859-1"), "5 ?");
    EXPECT_EQ(InCharset("5 \xE2\x82\xAC", "UTF-8"), "5 \xE2\x82\xAC");
    EXPECT_EQ(InCharset("\xC0\xAF", "ISO-8859-1"), "??");
}

} // namespace
