// The fuzz targets' decoders against encodings worked out by hand, and the
// malformed forms each must refuse.
#include "decoders.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {


// A failed EXPECT_TRUE does not stop the test: whatever `out` holds is returned, and the caller's
// comparison runs as well.
std::string Base64Of(const std::vector<std::string>& lines, std::size_t lineLength = 76)
{
    std::string out, why;
    EXPECT_TRUE(fuzzdec::Base64(lines, lineLength, out, why)) << why;
    return out;
}

bool Base64Refuses(const std::vector<std::string>& lines, std::size_t lineLength = 76)
{
    std::string out, why;
    return !fuzzdec::Base64(lines, lineLength, out, why);
}

std::string QpOf(const std::string& text)
{
    std::string out, why;
    EXPECT_TRUE(fuzzdec::QuotedPrintable(text, out, why)) << why;
    return out;
}

bool QpRefuses(const std::string& text)
{
    std::string out, why;
    return !fuzzdec::QuotedPrintable(text, out, why);
}

std::string UUOf(const std::vector<std::string>& lines)
{
    std::string out, why;
    EXPECT_TRUE(fuzzdec::UUDecode(lines, out, why)) << why;
    return out;
}

std::string WordsOf(const std::string& value)
{
    std::string out, why;
    EXPECT_TRUE(fuzzdec::HeaderValue(value, out, why)) << why;
    return out;
}

bool WordsRefuse(const std::string& value)
{
    std::string out, why;
    return !fuzzdec::HeaderValue(value, out, why);
}

TEST(FuzzDecoders, Base64)
{
    EXPECT_EQ(Base64Of({"YWJj"}), "abc");
    EXPECT_EQ(Base64Of({"YQ=="}), "a");
    EXPECT_EQ(Base64Of({"YWI="}), "ab");
    EXPECT_EQ(Base64Of({"YWJj", "ZA=="}, 4), "abcd");
    // The values 63, 62, 60 and 0 give the bytes FF EF 00. The `s` suffix keeps the zero byte, at
    // which a plain literal would end.
    EXPECT_EQ(Base64Of({"/+8A"}), "\xFF\xEF\x00"s);
    EXPECT_EQ(Base64Of({}), "");
    EXPECT_TRUE(Base64Refuses({"YWJ"}));          // not whole quads
    // R is 17, binary 010001: its first two bits complete the byte, and the low four, 0001, belong
    // to no byte, so they have to be zero as in Q (16).
    EXPECT_TRUE(Base64Refuses({"YR=="}));         // padding over set bits
    EXPECT_TRUE(Base64Refuses({"YQ=A"}));         // data after padding
    EXPECT_TRUE(Base64Refuses({"YQ==", "YQ=="})); // padding before the end
    EXPECT_TRUE(Base64Refuses({"YW-j"}));
    EXPECT_TRUE(Base64Refuses({"YWJj", "YWJj"}, 8)); // a short line before the last
    EXPECT_TRUE(Base64Refuses({""}));
}

TEST(FuzzDecoders, QuotedPrintable)
{
    EXPECT_EQ(QpOf("a=3Db=20c"), "a=b c");
    EXPECT_EQ(QpOf("abc=\r\ndef"), "abcdef");
    EXPECT_EQ(QpOf("abc=\r\n"), "abc");
    EXPECT_EQ(QpOf("ab\r\ncd"), "ab\r\ncd");
    EXPECT_EQ(QpOf("=0D=0A=00=FF"), "\r\n\0\xFF"s);
    EXPECT_EQ(QpOf(std::string(75, 'x') + "=\r\ny"), std::string(75, 'x') + "y");
    EXPECT_TRUE(QpRefuses("=3d"));       // lower-case hex
    EXPECT_EQ(QpOf("a b\tc"), "a b\tc"); // blanks inside a line stand for themselves
    EXPECT_TRUE(QpRefuses("a "));        // but not at its end
    EXPECT_TRUE(QpRefuses("a\t\r\nb"));
    EXPECT_TRUE(QpRefuses("=4"));        // escape cut off
    EXPECT_TRUE(QpRefuses("abc="));      // soft break with no line after it
    EXPECT_TRUE(QpRefuses("\xE9"));
    EXPECT_TRUE(QpRefuses(std::string(77, 'x')));
}

TEST(FuzzDecoders, UUDecode)
{
    // "#" is 35, so 3 bytes follow. The four characters less 32 are 24, 22, 9 and 35, whose 24
    // bits are 61 62 63 in hex.
    EXPECT_EQ(UUOf({"#86)C"}), "abc");
    // The length 1 keeps only the first byte of the quad: 24, 18, 0 and 32 give 61 20 20, and the
    // two fill bytes are dropped although they are not zero.
    EXPECT_EQ(UUOf({"!82 @"}), "a");
    EXPECT_EQ(UUOf({"!82``"}), "a"); // the grave accent as zero
    EXPECT_EQ(UUOf({}), "");
    std::string out, why;
    EXPECT_FALSE(fuzzdec::UUDecode({"#86)"}, out, why));  // too short for 3 bytes
    EXPECT_FALSE(fuzzdec::UUDecode({"#86)CC"}, out, why)); // too long
    EXPECT_FALSE(fuzzdec::UUDecode({""}, out, why));
    // "N" stands for 46, which needs 16 quads or 64 characters, so the line's length fits and only
    // the limit of 45 refuses it.
    EXPECT_FALSE(fuzzdec::UUDecode({"N" + std::string(64, 'A')}, out, why)); // 46 bytes
}

TEST(FuzzDecoders, HeaderValue)
{
    // The expected literal is split because "\xDFe" would take the e as a further hex digit.
    EXPECT_EQ(WordsOf("=?ISO-8859-1?Q?Gr=FC=DFe?="), "Gr\xFC\xDF" "e");
    EXPECT_EQ(WordsOf("=?ISO-8859-1?Q?=C7a_va=3F?="), "\xC7" "a va?");
    // An underscore stands for a blank here, so a real one has to come as =5F.
    EXPECT_EQ(WordsOf("=?ISO-8859-1?Q?a=5Fb_=E9?="), "a_b \xE9");
    EXPECT_EQ(WordsOf("=?ISO-8859-1?Q?a?=\r\n =?ISO-8859-1?Q?b?="), "ab");
    EXPECT_EQ(WordsOf("plain text"), "plain text");
    EXPECT_EQ(WordsOf("x =?ISO-8859-1?Q?=E9?= y"), "x \xE9 y");
    EXPECT_TRUE(WordsRefuse("=?ISO-8859-1?Q?a b?="));
    EXPECT_TRUE(WordsRefuse("=?ISO-8859-1?Q?a?b?="));
    EXPECT_TRUE(WordsRefuse("=?ISO-8859-1?Q?=e9?="));
    EXPECT_TRUE(WordsRefuse("=?ISO-8859-1?Q?abc"));
    EXPECT_TRUE(WordsRefuse("a\r\nb"));
    EXPECT_TRUE(WordsRefuse("a\nb"));
}

// The name in `field` as "charset:bytes" ("" for the plain form), or
// "refused".
std::string NameOf(const std::string& field, const std::string& attribute)
{
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string out, charset, why;
    // NameParameter runs only on a list that Parameters accepted. Every accepted name has a colon
    // in the result, so "refused" cannot be mistaken for one.
    if (!fuzzdec::Parameters(field, parameters, why) ||
        !fuzzdec::NameParameter(parameters, attribute, out, charset, why))
        return "refused";
    return charset + ":" + out;
}

TEST(FuzzDecoders, NameParameters)
{
    // Past the C++ escapes the field reads name="a \"b\\.txt", so both quoted pairs, the quote and
    // the backslash, have to be undone.
    EXPECT_EQ(NameOf("text/plain; name=\"a \\\"b\\\\.txt\"", "name"), ":a \"b\\.txt");
    EXPECT_EQ(NameOf("image/png; x=\"1\"; name=\"p;q=.png\"", "name"), ":p;q=.png");
    EXPECT_EQ(NameOf("attachment; size=3; filename=plain.bin", "filename"), ":plain.bin");
    EXPECT_EQ(NameOf("attachment; filename*=ISO-8859-1''caf%E9%20%22x%22.txt", "filename"),
              "ISO-8859-1:caf\xE9 \"x\".txt");
    // Only segment 0 names the charset, and it holds for the later ones. The bytes stay in that
    // charset: C3 A9 is not turned into E9.
    EXPECT_EQ(NameOf("attachment; filename*0*=UTF-8''%C3%A9; filename*1*=t%C3%A9", "filename"),
              "UTF-8:\xC3\xA9t\xC3\xA9");
    for (const char* bad : {
             "attachment; filename=\"a\"; filename*=UTF-8''b",        // twice
             "attachment; filename*=UTF-8''a; filename*0*=UTF-8''b", // twice
             "attachment; filename*1*=UTF-8''a",                     // no segment 0
             "attachment; filename*0*=UTF-8''a; filename*2*=b",      // a segment left out
             "attachment; filename*=UTF-8''a%e9",                    // lower-case escape
             "attachment; filename*=UTF-8''a%E",                     // cut escape
             "attachment; filename*0*=UTF-8''a; filename*1*=%C",     // escape cut between segments
             "attachment; filename*=UTF-8''a b",                     // blank unescaped
             "attachment; filename*=KOI8-R''a",                      // not a charset the writer uses
             "attachment; filename*=a",                              // no charset
             "attachment; filename=\"open",
             "attachment; filename=\"a\" x",
             "attachment",
         })
        EXPECT_EQ(NameOf(bad, "filename"), "refused") << bad;
}

TEST(FuzzDecoders, LinesAndUnstuff)
{
    EXPECT_EQ(WireLines("a\r\nb"), (std::vector<std::string>{"a", "b"}));
    // The last CR LF ends a line and starts none: two lines come out, not three.
    EXPECT_EQ(WireLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
    // Only the pair CR LF splits; a lone LF or CR stays as data.
    EXPECT_EQ(WireLines("a\nb\r"), (std::vector<std::string>{"a\nb\r"}));
    // One dot goes, and only from the start of a line: "..a" becomes ".a", "." becomes an empty
    // line, and the dot closing "b." stays.
    EXPECT_EQ(Unstuff("..a\r\n.\r\nb.\r\n"), ".a\r\n\r\nb.\r\n");
}

} // namespace
