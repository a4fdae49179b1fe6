// Recipient entries, encoded words and header lines.
#include "mail/Inetmail.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    std::string entry, address, name;
};

class SplitAddressTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAddressTable, AddressBeforeFirstBarNameAfterIt)
{
    const auto& c = GetParam();
    std::string address = "stale", name = "stale";
    Skrivo::SplitAddress(c.entry, address, name);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(name, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SplitAddressTable,
    ::testing::Values(SplitCase{"desk|Sales Desk", "desk", "Sales Desk"}, SplitCase{"a|b|c", "a", "b|c"},
                      SplitCase{"x|", "x", ""}, SplitCase{"|x", "", "x"}, SplitCase{"desk", "desk", ""},
                      SplitCase{"", "", ""},
                      // Nothing is trimmed or parsed: angle brackets stay in the address.
                      SplitCase{"Ann <ann@example.org>", "Ann <ann@example.org>", ""},
                      SplitCase{" a | b ", " a ", " b "},
                      // The name keeps at most 999 characters.
                      SplitCase{"a|" + std::string(1200, 'n'), "a", std::string(999, 'n')}));

TEST(SplitAddress, ResultsMayAliasTheEntry)
{
    std::string entry = "desk|Sales Desk";
    std::string name;
    Skrivo::SplitAddress(entry, entry, name);
    EXPECT_EQ(entry, "desk");
    EXPECT_EQ(name, "Sales Desk");
}

struct WordCase {
    std::string text, word;
};

class EncodeWordTable : public ::testing::TestWithParam<WordCase> {};

TEST_P(EncodeWordTable, OneLatin1QWordOnlyWhenEightBit)
{
    EXPECT_EQ(Skrivo::EncodeWord(GetParam().text), GetParam().word);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EncodeWordTable,
    ::testing::Values(WordCase{"Gr\xFC\xDF" "e", "=?ISO-8859-1?Q?Gr=FC=DFe?="},
                      WordCase{"\xC7" "a va?", "=?ISO-8859-1?Q?=C7a_va=3F?="},
                      WordCase{"a_b \xE9", "=?ISO-8859-1?Q?a=5Fb_=E9?="},
                      WordCase{"plain text", "plain text"}, WordCase{"", ""},
                      // 7-bit text passes unchanged, control bytes and "=?" included.
                      WordCase{"=?x?Q?y?=\t\x01", "=?x?Q?y?=\t\x01"},
                      // 127 is the first byte that counts as 8-bit.
                      WordCase{"\x7F", "=?ISO-8859-1?Q?=7F?="}, WordCase{"~\x7E", "~~"},
                      WordCase{std::string("\xFF\x00\t=?_!~", 8), "=?ISO-8859-1?Q?=FF=00=09=3D=3F=5F!~?="}));

TEST(EncodeWord, LongTextBecomesWordsOfAtMost75CharactersWithNoEscapeSplit)
{
    const std::string text = std::string(150, 'a') + "\xE9" + std::string(149, 'b');
    const std::string words = Skrivo::EncodeWord(text);
    // 58 characters of encoded text fit between "=?ISO-8859-1?Q?" and "?=".
    const std::string w = "=?ISO-8859-1?Q?";
    EXPECT_EQ(words, w + std::string(58, 'a') + "?= " + w + std::string(58, 'a') + "?= " + w +
                         std::string(34, 'a') + "=E9" + std::string(21, 'b') + "?= " + w + std::string(58, 'b') +
                         "?= " + w + std::string(58, 'b') + "?= " + w + std::string(12, 'b') + "?=");
    // An escape that no longer fits starts the next word.
    EXPECT_EQ(Skrivo::EncodeWord(std::string(57, 'c') + "\xE9"),
              w + std::string(57, 'c') + "?= " + w + "=E9?=");
}

struct LineCase {
    std::string line, encoded;
};

class EncodeHeaderLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(EncodeHeaderLineTable, ValueAfterFirstColonBlankEncodedAndTwoBlanksAdded)
{
    EXPECT_EQ(Skrivo::EncodeHeaderLine(GetParam().line), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EncodeHeaderLineTable,
    ::testing::Values(LineCase{"Subject: Hi", "Subject: Hi  "}, LineCase{"Subject:Hi", "Subject:Hi"},
                      LineCase{"X-Priority: 1", "X-Priority: 1  "}, LineCase{"no colon", "no colon"},
                      LineCase{"Subject: ", "Subject:   "},
                      LineCase{"Subject: Gr\xFC\xDF" "e", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=  "},
                      // Split at the first ": " even when the value holds more.
                      LineCase{"A: b: \xE9", "A: =?ISO-8859-1?Q?b:_=E9?=  "},
                      LineCase{"Subject:x: y", "Subject:x: y  "},
                      // The value keeps at most 999 characters.
                      LineCase{"S: " + std::string(1200, 'v'), "S: " + std::string(999, 'v') + "  "}));

} // namespace
