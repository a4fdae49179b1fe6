// Recipient entries, encoded words and header lines.
#include "mail/Inetmail.h"
#include "mail/writer_support.h"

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
    EXPECT_EQ(mailwriter::EncodeWord(GetParam().text), GetParam().word);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EncodeWordTable,
    ::testing::Values(WordCase{"Gr\xFC\xDF" "e", "=?ISO-8859-1?Q?Gr=FC=DFe?="},
                      WordCase{"\xC7" "a va?", "=?ISO-8859-1?Q?=C7a_va=3F?="},
                      WordCase{"a_b \xE9", "=?ISO-8859-1?Q?a=5Fb_=E9?="},
                      WordCase{"plain text", "plain text"}, WordCase{"", ""},
                      // 7-bit text passes unchanged, control bytes included; text
                      // a reader would take for an encoded word is encoded.
                      WordCase{"tab\there\x01", "tab\there\x01"},
                      WordCase{"=?x?Q?y?=\t\x01", "=?ISO-8859-1?Q?=3D=3Fx=3FQ=3Fy=3F=3D=09=01?="},
                      WordCase{"a =? b", "=?ISO-8859-1?Q?a_=3D=3F_b?="}, WordCase{"a ?= b", "a ?= b"},
                      // 127 is the first byte that counts as 8-bit.
                      WordCase{"\x7F", "=?ISO-8859-1?Q?=7F?="}, WordCase{"~\x7E", "~~"},
                      WordCase{std::string("\xFF\x00\t=?_!~", 8), "=?ISO-8859-1?Q?=FF=00=09=3D=3F=5F!~?="}));

TEST(EncodeWord, LongTextBecomesWordsOfAtMost75CharactersWithNoEscapeSplit)
{
    const std::string text = std::string(150, 'a') + "\xE9" + std::string(149, 'b');
    const std::string words = mailwriter::EncodeWord(text);
    // 58 characters of encoded text fit between "=?ISO-8859-1?Q?" and "?=".
    const std::string w = "=?ISO-8859-1?Q?";
    EXPECT_EQ(words, w + std::string(58, 'a') + "?= " + w + std::string(58, 'a') + "?= " + w +
                         std::string(34, 'a') + "=E9" + std::string(21, 'b') + "?= " + w + std::string(58, 'b') +
                         "?= " + w + std::string(58, 'b') + "?= " + w + std::string(12, 'b') + "?=");
    // An escape that no longer fits starts the next word.
    EXPECT_EQ(mailwriter::EncodeWord(std::string(57, 'c') + "\xE9"),
              w + std::string(57, 'c') + "?= " + w + "=E9?=");
}

struct LineCase {
    std::string line, encoded;
};

class EncodeHeaderLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(EncodeHeaderLineTable, ValueAfterFirstColonBlankEncodedAndTrailingBlanksDropped)
{
    EXPECT_EQ(mailwriter::EncodeHeaderLine(GetParam().line), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EncodeHeaderLineTable,
    ::testing::Values(LineCase{"Subject: Hi", "Subject: Hi"}, LineCase{"Subject:Hi", "Subject:Hi"},
                      LineCase{"X-Priority: 1", "X-Priority: 1"}, LineCase{"no colon", "no colon"},
                      LineCase{"Subject: ", "Subject: "}, LineCase{"Subject: Names  \t ", "Subject: Names"},
                      LineCase{"Subject: Gr\xFC\xDF" "e", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?="},
                      LineCase{"Subject: Gr\xFC\xDF" "e ", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?="},
                      // Split at the first ": " even when the value holds more.
                      LineCase{"A: b: \xE9", "A: =?ISO-8859-1?Q?b:_=E9?="},
                      LineCase{"Subject:x: y", "Subject:x: y"},
                      // The value keeps at most 999 characters.
                      LineCase{"S: " + std::string(1200, 'v'), "S: " + std::string(999, 'v')}));

// ---- mended: addresses that would change a command -----------------------

TEST(IsSendableAddress, RefusesBracketsControlsAndOverlongPaths)
{
    for (const std::string& ok :
         {std::string(), std::string("a@b.example"), std::string("\"odd local\"@x.test"), std::string(254, 'a')
})
        EXPECT_TRUE(Skrivo::IsSendableAddress(ok)) << ok;
    for (const std::string& bad :
         {std::string("s@x.test> RET=HDRS ENVID=inj"), std::string("<a@b>"), std::string("a@b<"),
          std::string("a@b\r\nRSET"), std::string("a@b\n"), std::string("a\0b@c", 6), std::string("a\tb@c"),
          std::string("a\x7F@c"), std::string("a\x1F@c"), std::string(255, 'a'),
          // Beyond ASCII, the C1 controls too: no SMTPUTF8 here.
          std::string("\xE9@x.test"), std::string("a\x85@c"), std::string("a\x9F@c"),
          std::string("\xC3\xA9@x.test")})
        EXPECT_FALSE(Skrivo::IsSendableAddress(bad)) << bad;
}

// ---- mended: display names that would forge addresses --------------------------

struct NameCase {
    std::string name, shown;
};

class DisplayNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(DisplayNameTable, PlainAsItIsSpecialsQuotedEightBitAsPhraseWords)
{
    EXPECT_EQ(mailwriter::DisplayName(GetParam().name), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DisplayNameTable,
    ::testing::Values(NameCase{"Ann Example", "Ann Example"}, NameCase{"", ""},
                      NameCase{"Evil <evil@z>, Bob", "\"Evil <evil@z>, Bob\""},
                      NameCase{"Boss <boss@corp>, x", "\"Boss <boss@corp>, x\""},
                      NameCase{"A. Person", "\"A. Person\""},
                      NameCase{"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
                      NameCase{"(x) [y] : ; @", "\"(x) [y] : ; @\""},
                      // 8-bit: an encoded word that also escapes what a phrase cannot hold.
                      NameCase{"J\xF6rg <j@x>, \"y\"", "=?ISO-8859-1?Q?J=F6rg_=3Cj=40x=3E=2C_=22y=22?="},
                      NameCase{"\xC7" "a va?", "=?ISO-8859-1?Q?=C7a_va=3F?="},
                      NameCase{"a.b:c~\xE9!*+-/", "=?ISO-8859-1?Q?a=2Eb=3Ac=7E=E9!*+-/?="}));

// UTF-8 names go in the shorter of B and Q; a Greek name of eleven letters
// fits one B word where Q needs two, which Python's email would show with a
// blank inside.
TEST(DisplayName, Utf8TakesTheShorterOfBAndQ)
{
    EXPECT_EQ(mailwriter::DisplayName("\xCE\x91\xCF\x81\xCE\xB9\xCF\x83\xCF\x84\xCE\xBF\xCF\x84\xCE\xAD\xCE\xBB\xCE\xB7\xCF\x82", 6,
                                      "UTF-8"),
              "=?UTF-8?B?zpHPgc65z4PPhM6/z4TOrc67zrfPgg==?=");
    // Mostly ASCII: Q stays shorter.
    EXPECT_EQ(mailwriter::DisplayName("Ann Lebrun-Cl\xC3\xA9ment", 6, "UTF-8"), "=?UTF-8?Q?Ann_Lebrun-Cl=C3=A9ment?=");
}

TEST(Quoted, EscapesQuoteAndBackslash)
{
    EXPECT_EQ(mailwriter::Quoted("a\"b.txt"), "\"a\\\"b.txt\"");
    EXPECT_EQ(mailwriter::Quoted("c:\\dir\\f"), "\"c:\\\\dir\\\\f\"");
    EXPECT_EQ(mailwriter::Quoted("plain.txt"), "\"plain.txt\"");
}

// ---- mended: long header lines fold instead of losing their end ---------------

std::string Unfold(const std::string& folded)
{
    std::string out;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        if (folded.compare(i, 2, "\r\n") == 0) {
            ++i;
            continue;
        }
        out += folded[i];
    }
    return out;
}

std::vector<std::string> FoldedLines(const std::string& folded)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t eol; (eol = folded.find("\r\n", start)) != std::string::npos; start = eol + 2)
        lines.push_back(folded.substr(start, eol - start));
    lines.push_back(folded.substr(start));
    return lines;
}

TEST(FoldHeaderLine, ShortLinesStayAndLongOnesFoldAtBlanksWithNothingLost)
{
    EXPECT_EQ(mailwriter::FoldHeaderLine("Subject: Hi  "), "Subject: Hi  ");
    const std::string exact(76, 'x');
    EXPECT_EQ(mailwriter::FoldHeaderLine("S: " + exact.substr(3)), "S: " + exact.substr(3));

    std::string words = "Subject:";
    for (int k = 0; k < 40; ++k)
        words += " word" + std::to_string(k);
    words += "  ";
    const std::string folded = mailwriter::FoldHeaderLine(words);
    EXPECT_EQ(Unfold(folded), words);
    const auto lines = FoldedLines(folded);
    EXPECT_GT(lines.size(), 3u);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_LE(lines[k].size(), 76u) << lines[k];
        // Every continuation starts with its blank and holds more than blanks.
        if (k > 0) {
            EXPECT_EQ(lines[k][0], ' ');
            EXPECT_NE(lines[k].find_first_not_of(' '), std::string::npos) << k;
        }
    }

    // No fold before the colon, and a word longer than a line is not split.
    const std::string name = "X-" + std::string(90, 'n') + ": v";
    EXPECT_EQ(mailwriter::FoldHeaderLine(name), name);
    const std::string longWord = "Subject: " + std::string(300, 's') + "  ";
    EXPECT_EQ(mailwriter::FoldHeaderLine(longWord), longWord);
    // Blank-free beyond SMTP's line limit: broken there, no text lost.
    const std::string huge = "Subject: " + std::string(1500, 'h');
    const auto hugeLines = FoldedLines(mailwriter::FoldHeaderLine(huge));
    ASSERT_EQ(hugeLines.size(), 2u);
    EXPECT_EQ(hugeLines[0].size(), 998u);
    EXPECT_EQ(hugeLines[0] + hugeLines[1].substr(1), huge);
}

TEST(FoldHeaderLine, NoLineEverPassesSmtpsLimit)
{
    // Continuations count their blank; a line without a colon is held to
    // the limit too.
    for (const std::string& line : {"X-Data:" + std::string(3000, 'a'), "X-No-Colon-" + std::string(1200, 'a'),
                                    "no colon " + std::string(1200, 'b') + " and blanks"}) {
        const std::string folded = mailwriter::FoldHeaderLine(line);
        for (const auto& l : FoldedLines(folded))
            EXPECT_LE(l.size(), 998u) << line.substr(0, 12);
        std::string joined;
        for (const auto& l : FoldedLines(folded))
            joined += joined.empty() ? l : l.substr(1);
        EXPECT_EQ(joined.size(), line.size()) << line.substr(0, 12);
    }
}

TEST(FoldHeaderLine, FirstLineBeginningWithADotLeavesRoomForItsSecond)
{
    // Dot transparency doubles a leading "." on the wire; continuations
    // begin with a blank and keep the full limit.
    const std::string line = "." + std::string(2500, 'd');
    const auto lines = FoldedLines(mailwriter::FoldHeaderLine(line));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], line.substr(0, 997));
    EXPECT_EQ(lines[1], " " + line.substr(997, 997));
    EXPECT_EQ(lines[2], " " + line.substr(1994));
}

} // namespace
