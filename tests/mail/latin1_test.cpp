/*
 * Checks the conversion between Latin-1 and UTF-8 in both directions. Bytes 1 to 255 must survive
 * the round trip, and one known word must give known bytes. A table of refused inputs then pins
 * down what a failed Utf8ToLatin1 leaves in its ConversionError: the kind, the offset and the text
 * Describe makes of it.
 */
#include "mail/latin1.h"

#include <gtest/gtest.h>

namespace {

TEST(Latin1, ConvertsEveryLatin1CharacterAndBack)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    std::string utf8 = Latin1ToUtf8(all);
    // Bytes 1 to 127 stay one byte and 128 to 255 become two, which makes 127 + 256 = 383.
    EXPECT_EQ(utf8.size(), 127u + 2u * 128u);
    std::string back;
    ConversionError e;
    ASSERT_TRUE(Utf8ToLatin1(utf8, back, e)) << Describe(e);
    EXPECT_EQ(back, all);
}

TEST(Latin1, GruesseBecomesItsLatin1Bytes)
{
    std::string out;
    ConversionError e;
    // The literal is split because a hex escape takes in following hex digits, and "e" is one.
    ASSERT_TRUE(Utf8ToLatin1("Gr\xC3\xBC\xC3\x9F" "e", out, e));
    EXPECT_EQ(out, "Gr\xFC\xDF" "e");
}

struct Refusal {
    const char* name;
    std::string input;
    ConversionError::Kind kind;
    char32_t codePoint;
    // Counts bytes to the start of the faulty character, not to the byte that breaks it: "ab\xC3"
    // gives 2 and "\xC3(" gives 0.
    std::size_t offset;
    const char* text;
};

class Latin1Refuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(Latin1Refuses, NamesTheFaultAndWhereItIs)
{
    const Refusal& r = GetParam();
    std::string out;
    ConversionError e;
    EXPECT_FALSE(Utf8ToLatin1(r.input, out, e));
    EXPECT_EQ(e.kind, r.kind);
    EXPECT_EQ(e.offset, r.offset);
    // The code point is compared only here, since the InvalidUtf8 rows merely hold 0 in that
    // column.
    if (r.kind == ConversionError::NotLatin1) {
        EXPECT_EQ(e.codePoint, r.codePoint);
    }
    EXPECT_EQ(Describe(e), r.text);
}

const char* const kNotLatin1Euro = "character U+20AC cannot be sent (ISO-8859-1 only)";

INSTANTIATE_TEST_SUITE_P(
    Cases, Latin1Refuses,
    ::testing::Values(
        Refusal{"euro", "5 \xE2\x82\xAC", ConversionError::NotLatin1, 0x20AC, 2, kNotLatin1Euro},
        Refusal{"first_past_latin1", "\xC4\x80", ConversionError::NotLatin1, 0x100, 0,
                "character U+0100 cannot be sent (ISO-8859-1 only)"},
        Refusal{"emoji", "ok \xF0\x9F\x98\x80", ConversionError::NotLatin1, 0x1F600, 3,
                "character U+1F600 cannot be sent (ISO-8859-1 only)"},
        Refusal{"lone_continuation", "a\x80", ConversionError::InvalidUtf8, 0, 1, "not valid UTF-8"},
        Refusal{"raw_latin1_byte", "Gr\xFC\xDF" "e", ConversionError::InvalidUtf8, 0, 2, "not valid UTF-8"},
        Refusal{"truncated", "ab\xC3", ConversionError::InvalidUtf8, 0, 2, "not valid UTF-8"},
        Refusal{"overlong_slash", "\xC0\xAF", ConversionError::InvalidUtf8, 0, 0, "not valid UTF-8"},
        Refusal{"overlong_three_bytes", "\xE0\x80\xAF", ConversionError::InvalidUtf8, 0, 0, "not valid UTF-8"},
        Refusal{"surrogate", "\xED\xA0\x80", ConversionError::InvalidUtf8, 0, 0, "not valid UTF-8"},
        Refusal{"past_10FFFF", "\xF4\x90\x80\x80", ConversionError::InvalidUtf8, 0, 0, "not valid UTF-8"},
        Refusal{"bad_second_byte", "\xC3(", ConversionError::InvalidUtf8, 0, 0, "not valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
