// The four part writers and their encoders, byte for byte on the wire.
#include "mail_fixture.h"

#include "mail/encoding_steps.h"

#include <QByteArray>

#include <algorithm>

namespace {

// SetUp gives this string to the mail object and PartHeader expects it after two hyphens, so both
// sides of each comparison draw on the same constant.
const std::string kBoundary = "==============ghyurgtfy573======___";

// Builds the expected start of a part in a fixed order: boundary line, type, encoding,
// disposition, description, then the blank line that ends the header. The writers' output is
// compared whole, so the order here matters as much as the text.
std::string PartHeader(const std::string& contentType, const std::string& cte, const std::string& disposition,
                       const std::string& description = "")
{
    std::string h = "--" + kBoundary + "\r\n" + contentType + "\r\n";
    // Text and uuencoded parts carry no transfer encoding line. They pass an empty string, and the
    // line must then vanish rather than go out blank, since a blank line would end the header
    // early.
    if (!cte.empty())
        h += cte + "\r\n";
    h += disposition + "\r\n";
    if (!description.empty())
        h += "Content-Description: " + description + "\r\n";
    return h + "\r\n";
}

std::string Base64Header(const std::string& name, const std::string& filename)
{
    return PartHeader("Content-Type: application/octet-stream; name=\"" + name + "\"",
                      "Content-Transfer-Encoding: base64",
                      "Content-Disposition: attachment; filename=\"" + filename + "\"");
}

// Base64 lines of 76 characters from an independent encoder.
std::string ReferenceBase64Lines(const std::string& bytes)
{
    // Qt's encoder uses the standard alphabet with "=" padding by default, which makes it
    // comparable with the mail code's output without sharing any code with it.
    const QByteArray all = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
    std::string text(all.constData(), static_cast<std::size_t>(all.size()));
    std::string lines;
    // 76 characters hold 57 bytes. The last substr is cut short at the end of the text: 58 bytes
    // give 80 characters, so one line of 76 and one of 4. Empty input skips the loop and yields no
    // line, not an empty one.
    for (std::size_t i = 0; i < text.size(); i += 76)
        lines += text.substr(i, 76) + "\r\n";
    return lines;
}

// The record a writer takes, field by field in the order the part shows them.
TAttachmentInfo Part(const std::string& path, const std::string& name, const std::string& contentType,
                     const std::string& description, const std::string& disposition)
{
    // All five parameters are strings, so two swapped arguments still compile; keep to path, name,
    // type, description, disposition. An empty name makes the writers take the name from the path,
    // as most tests here rely on.
    TAttachmentInfo r;
    r.Path = path;
    r.Name = name;
    r.ContentType = contentType;
    r.Description = description;
    r.Disposition = disposition;
    return r;
}

class WriterTest : public MailTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, so that the boundary assigned after it is the one in
        // force when the test body runs.
        MailTest::SetUp();
        mail_.Boundary = kBoundary;
    }
};

// ---- base64 ---------------------------------------------------------------

struct Base64Case {
    // The label names the test and stands for the case in messages; it has no part in the
    // comparison.
    std::string label;
    std::string bytes;
    std::string lines; // expected data lines, each with CR LF
    // Expected texts of the skAttachmentBytes events, in order. They are running totals of file
    // bytes, not of encoded characters.
    std::vector<std::string> progress;
};

// GoogleTest finds this overload by argument type and prints the label with it, instead of dumping
// thousands of raw bytes when a case fails. The other case types below have one for the same
// reason.
void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.label; }

// Progress expected for a file with that many whole lines: one total after each 57 bytes, then the
// file size. Steps(70, 4000) ends in 3990, 4000. With no rest the size comes twice, as Steps(80,
// 4560) ends in 4560, 4560.
std::vector<std::string> Steps(std::size_t lines, std::size_t last)
{
    std::vector<std::string> p;
    for (std::size_t k = 1; k <= lines; ++k)
        p.push_back(std::to_string(57 * k));
    p.push_back(std::to_string(last));
    return p;
}

class Base64Files : public WriterTest, public ::testing::WithParamInterface<Base64Case> {};

// Checks one case from two sides: the exact bytes sent, and the events raised on the way. The name
// event carries the full path while the header shows only the file name part, and the size event
// comes once with the raw byte count.
TEST_P(Base64Files, LinesOf76AndProgressPerLine)
{
    const auto& c = GetParam();
    const std::string path = WriteFile("x.bin", c.bytes);
    EXPECT_TRUE(mail_.WriteBase64Part(Part(path, "", "application/octet-stream", "", "attachment")));
    EXPECT_EQ(Wire(), Base64Header("x.bin", "x.bin") + c.lines);
    EXPECT_EQ(EventTexts(skAttachmentName), std::vector<std::string>{path});
    EXPECT_EQ(EventTexts(skAttachmentSize), std::vector<std::string>{std::to_string(c.bytes.size())});
    EXPECT_EQ(EventTexts(skAttachmentBytes), c.progress);
}

// Sizes sit on and just past the edges of the 57-byte line and of the blocks read from the file.
// 57 fills one line exactly and 58 leaves a single byte over; 4560 is 80 full lines, and 4562
// spills two bytes beyond them.
const std::string k57 = BinaryBytes(57, 2);
const std::string k58 = BinaryBytes(58, 3);
const std::string k4000 = BinaryBytes(4000, 4);
const std::string k4560 = BinaryBytes(4560, 5); // two whole blocks
const std::string k4562 = BinaryBytes(4562, 6);
const std::string k66127 = BinaryBytes(66127, 7); // more blocks than one read takes

// The closing progress event comes even when it repeats the total of the last full line, hence
// "57" twice for 57 bytes, and it is the sole event for files shorter than a line. An empty file
// still reports "0" but sends no data line. 66127 bytes are 1160 lines of 57 and a rest of 7.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Base64Files,
    ::testing::Values(Base64Case{"abc", "abc", "YWJj\r\n", {"3"}}, Base64Case{"a", "a", "YQ==\r\n", {"1"}},
                      Base64Case{"ab", "ab", "YWI=\r\n", {"2"}}, Base64Case{"empty", "", "", {"0"}},
                      Base64Case{"9", "abcdefghi", "YWJjZGVmZ2hp\r\n", {"9"}},
                      Base64Case{"57", k57, ReferenceBase64Lines(k57), {"57", "57"}},
                      Base64Case{"58", k58, ReferenceBase64Lines(k58), {"57", "58"}},
                      Base64Case{"4000", k4000, ReferenceBase64Lines(k4000), Steps(70, 4000)},
                      Base64Case{"4560", k4560, ReferenceBase64Lines(k4560), Steps(80, 4560)},
                      Base64Case{"4562", k4562, ReferenceBase64Lines(k4562), Steps(80, 4562)},
                      Base64Case{"66127", k66127, ReferenceBase64Lines(k66127), Steps(1160, 66127)}),
    [](const auto& info) { return "size_" + info.param.label; });

// Every run length the group encoder may split into vector steps, a tail
// and a step that overlaps the one before; each input sits alone in its
// allocation, so that a read past it shows under the address sanitizer.
TEST(Base64Groups, AnyNumberOfGroupsMatchesAnIndependentEncoder)
{
    // Zero groups is part of the range: nothing may be written and the returned pointer must equal
    // the start of the output.
    for (std::size_t groups = 0; groups <= 80; ++groups) {
        const std::string bytes = BinaryBytes(3 * groups, static_cast<unsigned>(groups));
        const std::vector<unsigned char> in(bytes.begin(), bytes.end());
        // "?" is not in the base64 alphabet, so a position the encoder skips stays visible in the
        // comparison. The size is exact, four characters for each three bytes.
        std::string out(4 * groups, '?');
        char* end = mailenc::Base64Groups(in.data(), groups, out.data());
        // The encoder returns the position just past its last character, which is what lets a
        // caller append directly after it.
        EXPECT_EQ(end, out.data() + out.size()) << groups << " groups";
        const QByteArray want = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
        EXPECT_EQ(out, std::string(want.constData(), static_cast<std::size_t>(want.size()))) << groups << " groups";
    }
}

// Lines of a few groups (each one on the plain path) and of a base64 line's
// 19 (on the vector path where there is one), each line followed by CR LF.
TEST(Base64Lines, EveryLineMatchesAnIndependentEncoderAndEndsInCrLf)
{
    for (std::size_t groups : {1u, 3u, 19u}) {
        for (std::size_t lines : {0u, 1u, 40u}) {
            const std::string bytes = BinaryBytes(3 * groups * lines, static_cast<unsigned>(groups + lines));
            const std::vector<unsigned char> in(bytes.begin(), bytes.end());
            // Each line takes its characters plus two for CR LF, so 19 groups need 76 + 2 = 78.
            // With zero lines the buffer is empty and the returned end must be its start.
            std::string out((4 * groups + 2) * lines, '?');
            char* end = mailenc::Base64Lines(in.data(), lines, groups, out.data());
            EXPECT_EQ(end, out.data() + out.size()) << lines << " lines of " << groups;
            std::string want;
            for (std::size_t l = 0; l < lines; ++l) {
                // Each line is encoded on its own here. That equals a slice of the whole run
                // because a line is a multiple of three bytes, so no padding can appear inside it.
                const QByteArray line =
                    QByteArray(bytes.data() + 3 * groups * l, static_cast<qsizetype>(3 * groups)).toBase64();
                want += std::string(line.constData(), static_cast<std::size_t>(line.size())) + "\r\n";
            }
            EXPECT_EQ(out, want) << lines << " lines of " << groups;
        }
    }
}

TEST_F(WriterTest, Base64LastLineHoldsTheRestWithPadding)
{
    const std::string path = WriteFile("x.bin", k4000);
    EXPECT_TRUE(mail_.WriteBase64Part(Part(path, "", "application/octet-stream", "", "attachment")));
    const auto lines = WireLines(Wire());
    ASSERT_EQ(lines.size(), 5u + 71u);
    for (std::size_t i = 5; i < 5 + 70; ++i)
        EXPECT_EQ(lines[i].size(), 76u) << i;
    // The 10 bytes left make three full groups and one single byte, so 4 * 4 = 16 characters, the
    // last two of them padding at index 14.
    EXPECT_EQ(lines.back().size(), 16u);
    EXPECT_EQ(lines.back().substr(14), "==");
}

// The given name appears only in the Content-Type; the disposition's filename still comes from the
// path. WriteUUEncodedPart differs here, as its filename follows the given name.
TEST_F(WriterTest, Base64HeaderUsesNameDescriptionAndFileNamePart)
{
    // ":", "\" and "/" all end a folder; the file name part is what follows.
    const std::string path = WriteFile("a:b\\c.dat", "abc");
    EXPECT_TRUE(mail_.WriteBase64Part(Part(path, "Report", "image/png", "Quarterly", "inline")));
    EXPECT_EQ(Wire(), PartHeader("Content-Type: image/png; name=\"Report\"", "Content-Transfer-Encoding: base64",
                                 "Content-Disposition: inline; filename=\"c.dat\"", "Quarterly") +
                          "YWJj\r\n");
}

// The two 0xE9 bytes may not stand in a header as they are, so the whole description becomes one
// Q-encoded word. In that form a blank is written as "_", which is why "2026" follows an
// underscore.
TEST_F(WriterTest, An8BitDescriptionGoesAsAnEncodedWord)
{
    const std::string path = WriteFile("d.dat", "abc");
    EXPECT_TRUE(mail_.WriteBase64Part(Part(path, "d.dat", "application/octet-stream", "R\xE9sum\xE9 2026", "attachment")));
    EXPECT_EQ(Wire(), PartHeader("Content-Type: application/octet-stream; name=\"d.dat\"",
                                 "Content-Transfer-Encoding: base64", "Content-Disposition: attachment; filename=\"d.dat\"",
                                 "=?ISO-8859-1?Q?R=E9sum=E9_2026?=") +
                          "YWJj\r\n");
}

// 8-bit names: the disposition's filename in the RFC 2231 form, labelled
// with the charset of its bytes (a path's UTF-8 when they are, else
// ISO-8859-1; a name given in the message's, which is ISO-8859-1 outside
// a message), and the Content-Type name in 7 bits for older readers.
struct EightBitNameCase {
    // The file is the name on disk and supplies the filename in the disposition; the name is the
    // one given in the record, empty to use the path's. The last two fields are complete header
    // lines, folds included.
    std::string label, file, name, contentType, disposition;
};
void PrintTo(const EightBitNameCase& c, std::ostream* os) { *os << c.label; }

class EightBitNames : public WriterTest, public ::testing::WithParamInterface<EightBitNameCase> {};

// The contents are the same three bytes in each case, so a difference on the wire can come only
// from how the names were written.
TEST_P(EightBitNames, FilenameInRfc2231FormNameInSevenBits)
{
    const auto& c = GetParam();
    const std::string path = WriteFile(c.file, "abc");
    EXPECT_TRUE(mail_.WriteBase64Part(Part(path, c.name, "application/octet-stream", "", "attachment")));
    EXPECT_EQ(Wire(), PartHeader(c.contentType, "Content-Transfer-Encoding: base64", c.disposition) + "YWJj\r\n");
}

// Twenty two-byte UTF-8 characters. Escaped, each takes six characters, 120 in all, which is
// enough to force the filename into several segments.
const std::string kTwentyAcutes = [] {
    std::string s;
    for (int k = 0; k < 20; ++k)
        s += "\xC3\xA9";
    return s;
}();

// In the long name the charset label does not count towards the 48: "a" and seven escaped
// characters make 43, and an eighth would make 49. The next segment fits eight, exactly 48, and
// the last holds five and ".bin", 34. Some literals are written in two pieces, as in "\xDF"
// "e.doc", because a hex escape would otherwise swallow the following letter as another digit.
INSTANTIATE_TEST_SUITE_P(
    Names, EightBitNames,
    ::testing::Values(
        EightBitNameCase{"latin1_path", "r\xE9sum\xE9.txt", "",
                         "Content-Type: application/octet-stream; name=\"r_sum_.txt\"",
                         "Content-Disposition: attachment; filename*=ISO-8859-1''r%E9sum%E9.txt"},
        // One "_" per character, not per byte; blank and quote escaped.
        EightBitNameCase{"utf8_path_blank_quote", "\xE2\x82\xAC \"Q\".bin", "",
                         "Content-Type: application/octet-stream; name=\"_ \\\"Q\\\".bin\"",
                         "Content-Disposition: attachment; filename*=UTF-8''%E2%82%AC%20%22Q%22.bin"},
        EightBitNameCase{"given_name_ascii_path", "g.doc", "Gr\xFC\xDF" "e.doc",
                         "Content-Type: application/octet-stream; name=\"Gr__e.doc\"",
                         "Content-Disposition: attachment; filename=\"g.doc\""},
        // Segments of at most 48 characters, none splitting a character's
        // escapes, each on a folded line of its own.
        EightBitNameCase{"long_utf8_path", "a" + kTwentyAcutes + ".bin", "",
                         "Content-Type: application/octet-stream; name=\"a" + std::string(20, '_') + ".bin\"",
                         "Content-Disposition: attachment;\r\n filename*0*=UTF-8''a" + std::string("%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9") +
                             ";\r\n filename*1*=%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9"
                             ";\r\n filename*2*=%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9.bin"}),
    [](const auto& info) { return info.param.label; });

// The name shows up in three places and each has its own form: "_" for the two-byte character in
// the Content-Type, percent escapes in the disposition, and "_" again in the begin line, which
// keeps the original extension.
TEST_F(WriterTest, UUEncodedPartOfAnEightBitNameIsSevenBitThroughout)
{
    const std::string path = WriteFile("\xC3\xBC" "ber.bin", "x");
    EXPECT_TRUE(mail_.WriteUUEncodedPart(Part(path, "", "application/octet-stream", "", "attachment")));
    const auto lines = WireLines(Wire());
    // Without a description the begin line is the sixth: four header lines including the blank
    // one, then the row of "=" signs. The check guards the index below.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[1], "Content-Type: application/octet-stream; name=\"_ber.uue\"");
    EXPECT_EQ(lines[2], "Content-Disposition: attachment; filename*=UTF-8''%C3%BCber.uue");
    EXPECT_EQ(lines[5], "begin 644 _ber.bin");
}

TEST_F(WriterTest, FileThatCannotBeOpenedFailsAfterTheNameEventWithNoLine)
{
    const std::string missing = PathOf("missing.bin");
    EXPECT_FALSE(mail_.WriteBase64Part(Part(missing, "", "application/octet-stream", "", "attachment")));
    EXPECT_FALSE(mail_.WriteQuotedPrintablePart(Part(missing, "", "application/octet-stream", "", "attachment")));
    EXPECT_FALSE(mail_.WriteTextPart(Part(missing, "", "application/octet-stream", "", "attachment")));
    EXPECT_FALSE(mail_.WriteUUEncodedPart(Part(missing, "", "application/octet-stream", "", "attachment")));
    // A folder opens here but cannot be read: the same failure.
    EXPECT_FALSE(mail_.WriteBase64Part(Part(PathOf(""), "", "application/octet-stream", "", "attachment")));
    // Not even the boundary line may go out, so a file that fails leaves no half-written part in
    // the message. The name events still come, one per call and in call order.
    EXPECT_EQ(Wire(), "");
    EXPECT_EQ(EventTexts(skAttachmentName), (std::vector<std::string>{missing, missing, missing, missing, PathOf("")}));
}

TEST_F(WriterTest, Base64StopsBeforeTheNextLineOnceAborted)
{
    const std::string bytes = BinaryBytes(5000);
    const std::string path = WriteFile("x.bin", bytes);
    // The fixture's onInfo hook runs beside its recording of events, so EventTexts still works
    // afterwards. Tests that assign OnMailInfo instead collect what they need in their own
    // handler.
    onInfo = [&](SkrivoInfo info, const std::string& text) {
        if (info == skAttachmentBytes && text == "114")
            mail_.Aborted = true;
    };
    // Stopping on an abort still returns true; the result does not tell a finished part from a
    // cancelled one.
    EXPECT_TRUE(mail_.WriteBase64Part(Part(path, "", "application/octet-stream", "", "attachment")));
    // Two lines of 76 characters with their CR LF are 2 * 78 bytes. The abort is set during the
    // event for 114, so the third line is never sent and the closing total of 5000 is not
    // reported.
    EXPECT_EQ(Wire(), Base64Header("x.bin", "x.bin") + ReferenceBase64Lines(bytes).substr(0, 2 * 78));
    EXPECT_EQ(EventTexts(skAttachmentBytes), (std::vector<std::string>{"57", "114"}));
}

// ---- quoted-printable ------------------------------------------------------

std::string QpHeader(const std::string& name)
{
    return PartHeader("Content-Type: application/octet-stream; name=\"" + name + "\"",
                      "Content-Transfer-Encoding: Quoted-Printable",
                      "Content-Disposition: attachment; filename=\"" + name + "\"");
}

// The expected text leaves out the CR LF that the writer adds after the encoded data; the test
// appends it.
struct QpCase {
    std::string label, bytes, encoded;
};
void PrintTo(const QpCase& c, std::ostream* os) { *os << c.label; }

class QuotedPrintableFiles : public WriterTest, public ::testing::WithParamInterface<QpCase> {};

// The part ends in one CR LF of its own whatever the data was, so after a trailing soft break an
// empty line follows and an empty file yields just that CR LF. Unlike base64, this writer raises
// no progress events.
TEST_P(QuotedPrintableFiles, PartThenOneEmptyLine)
{
    const std::string path = WriteFile("q.txt", GetParam().bytes);
    EXPECT_TRUE(mail_.WriteQuotedPrintablePart(Part(path, "", "application/octet-stream", "", "attachment")));
    EXPECT_EQ(Wire(), QpHeader("q.txt") + GetParam().encoded + "\r\n");
    EXPECT_EQ(EventTexts(skAttachmentName), std::vector<std::string>{path});
    EXPECT_TRUE(EventTexts(skAttachmentBytes).empty());
}

// The soft break comes as soon as a line holds more than 70 characters, even if nothing follows:
// 70 letters stay alone, while the 71st brings "=" and CR LF at once. An escape at column 69 makes
// 72 before the break. Blanks, tabs, CR and LF are all escaped, because here the bytes are octets
// and not text.
INSTANTIATE_TEST_SUITE_P(
    Files, QuotedPrintableFiles,
    ::testing::Values(QpCase{"equals_and_blank", "a=b c", "a=3Db=20c"},
                      QpCase{"71_letters", std::string(71, 'x'), std::string(71, 'x') + "=\r\n"},
                      QpCase{"70_letters", std::string(70, 'x'), std::string(70, 'x')}, QpCase{"empty", "", ""},
                      // An escape that takes the line past 70 stays whole before the soft break.
                      QpCase{"escape_at_end", std::string(69, 'x') + "\xE9" "y",
                             std::string(69, 'x') + "=E9=\r\ny"},
                      QpCase{"controls", std::string("\t\r\n\x7F\x00~", 6), "=09=0D=0A=7F=00~"}),
    [](const auto& info) { return info.param.label; });

// Decodes quoted-printable: "=XX" and the soft break "=" CR LF.
std::string QpDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        // The soft break has to be tested first: CR LF holds no hex digits, and stoi would throw
        // on it. Adding 2 here and in the escape below skips the two characters after "=", and the
        // loop's own step skips the "=".
        if (text.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
            continue;
        }
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

TEST_F(WriterTest, QuotedPrintableOfABigFileIsTheWholeRunEncodedAtOnce)
{
    // 5000 bytes cross two 2048-byte reads; the line position carries over.
    std::string bytes = BinaryBytes(5000, 9);
    // Turns each third byte into a letter, so that plain characters and escapes mix and lines
    // reach their limit at varying positions.
    for (std::size_t i = 0; i < bytes.size(); i += 3)
        bytes[i] = static_cast<char>('a' + i % 26);
    const std::string path = WriteFile("q.bin", bytes);
    EXPECT_TRUE(mail_.WriteQuotedPrintablePart(Part(path, "", "application/octet-stream", "", "attachment")));
    const std::string header = QpHeader("q.bin");
    ASSERT_EQ(Wire().compare(0, header.size(), header), 0);
    // Strips the header in front and the writer's closing CR LF at the end, leaving only what the
    // encoder produced. The ASSERT above makes sure that the prefix really is the header.
    const std::string encoded = Wire().substr(header.size(), Wire().size() - header.size() - 2);
    EXPECT_EQ(Wire().substr(Wire().size() - 2), "\r\n");

    Wire().clear();
    // The encoder keeps its column in QPLineLength from call to call. It must be set back here, or
    // the second run would break its lines at other places than the file's first one.
    mail_.QPLineLength = 0;
    mail_.EncodeQuotedPrintable(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(encoded, Wire());

    EXPECT_EQ(QpDecode(encoded), bytes);
    for (const auto& line : WireLines(encoded)) {
        // The longest line possible: 70 characters do not break yet, an escape takes the line to
        // 73, and the "=" of the soft break makes 74.
        EXPECT_LE(line.size(), 74u) << line;
        for (char c : line) {
            const auto b = static_cast<unsigned char>(c);
            EXPECT_TRUE(b > 32 && b < 127) << "unescaped byte " << int(b);
        }
    }
}

struct SplitCase {
    std::string text;
    // Offsets where one call ends and the next begins. They must ascend and stay within the text,
    // as the piece lengths are unsigned differences; the rest after the last cut goes in a final
    // call.
    std::vector<std::size_t> cuts;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.text.size() << " bytes, " << c.cuts.size() << " cuts"; }

class QuotedPrintableSplits : public WriterTest, public ::testing::WithParamInterface<SplitCase> {};

// Uses the encoder's own output for the undivided text as the reference, so this shows only that
// the cuts make no difference. What the output should be is settled by the file cases above.
TEST_P(QuotedPrintableSplits, BlocksEncodeAsTheWholeRun)
{
    const auto& c = GetParam();
    mail_.QPLineLength = 0;
    mail_.EncodeQuotedPrintable(c.text.data(), static_cast<std::int32_t>(c.text.size()));
    const std::string whole = Wire();

    Wire().clear();
    mail_.QPLineLength = 0;
    std::size_t from = 0;
    for (std::size_t cut : c.cuts) {
        mail_.EncodeQuotedPrintable(c.text.data() + from, static_cast<std::int32_t>(cut - from));
        from = cut;
    }
    mail_.EncodeQuotedPrintable(c.text.data() + from, static_cast<std::int32_t>(c.text.size() - from));
    EXPECT_EQ(Wire(), whole);
}

// The cuts lie around soft breaks. Each "=" takes three characters, so the first line breaks after
// the 24th (72 characters) and the next after the 48th; cuts at 23, 24, 47 and 48 end a call right
// before and right after each break.
INSTANTIATE_TEST_SUITE_P(Cuts, QuotedPrintableSplits,
                         ::testing::Values(SplitCase{std::string(71, 'x'), {70}}, SplitCase{std::string(71, 'x'), {1, 2, 3}},
                                           SplitCase{std::string(200, '='), {23, 24, 47, 48}},
                                           SplitCase{"a=b c" + std::string(140, 'z'), {3, 71, 72}}));

TEST_F(WriterTest, QuotedPrintableSendsOneBufferPerCall)
{
    int traces = 0;
    // This replaces the fixture's handler. The comparison inside runs only if a trace arrives, so
    // the count after the call is needed to prove that exactly one did.
    mail_.OnMailInfo = [&](TObject*, SkrivoInfo info, const std::string& text) {
        if (info == skTraceOut) {
            ++traces;
            EXPECT_EQ(text, std::string(71, 'y') + "=\r\n" + "yyy");
        }
    };
    mail_.QPLineLength = 0;
    const std::string run(74, 'y');
    mail_.EncodeQuotedPrintable(run.data(), 74);
    EXPECT_EQ(traces, 1);
    // The column starts again at 0 after the soft break, and the three letters behind it leave 3
    // for the next call to continue from.
    EXPECT_EQ(mail_.QPLineLength, 3);
}

// ---- text ------------------------------------------------------------------

struct TextCase {
    std::string label, bytes;
    // What goes out after the part header, each followed by CR LF. The last
    // CR LF belongs to the boundary line that follows the part, so a file
    // that ends with a line end lists an empty last line.
    std::vector<std::string> lines;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

class TextFiles : public WriterTest, public ::testing::WithParamInterface<TextCase> {};

// Text goes out without a transfer encoding line and with its line ends turned into CR LF. The
// exact comparison of the whole wire text also catches a line that is dropped, doubled or cut.
TEST_P(TextFiles, EveryByteOfEveryLineArrives)
{
    const auto& c = GetParam();
    const std::string path = WriteFile("t.txt", c.bytes);
    EXPECT_TRUE(mail_.WriteTextPart(Part(path, "", "text/plain", "", "attachment")));
    std::string want = PartHeader("Content-Type: text/plain; name=\"t.txt\"", "",
                                  "Content-Disposition: attachment; filename=\"t.txt\"");
    for (const auto& l : c.lines)
        want += l + "\r\n";
    EXPECT_EQ(Wire(), want);
}

// The letter depends on the position, so pieces that are lost or swapped show up. In k2100 the
// pieces of 998 begin with different letters: "a", then "k" (998 % 26 = 10), then "u" (1996 % 26 =
// 20).
std::string Letters(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}
const std::string k600 = Letters(600);
const std::string k2100 = Letters(2100);

// Only CR followed by LF counts as one line end; LF followed by CR is two, with an empty line
// between. A line of exactly 1996 gives two full pieces and no empty third. Byte 26 ends the text
// even in mid-line, so "tw" is the last thing sent. NUL and 8-bit bytes pass unchanged, which is
// why that case gives its lengths explicitly.
INSTANTIATE_TEST_SUITE_P(
    Files, TextFiles,
    ::testing::Values(TextCase{"crlf", "one\r\ntwo\r\n", {"one", "two", ""}},
                      TextCase{"lf_only", "one\ntwo\n\nfour", {"one", "two", "", "four"}},
                      TextCase{"lone_cr", "one\rtwo\r\rthree\r\n", {"one", "two", "", "three", ""}},
                      TextCase{"lf_cr", "a\n\rb", {"a", "", "b"}}, TextCase{"empty", "", {""}},
                      TextCase{"only_line_end", "\r\n", {"", ""}},
                      TextCase{"line_of_600", k600 + "\nend\n", {k600, "end", ""}},
                      // Longer than SMTP allows: sent in pieces of 998.
                      TextCase{"line_of_2100", k2100 + "\r\n",
                               {k2100.substr(0, 998), k2100.substr(998, 998), k2100.substr(1996), ""}},
                      TextCase{"line_of_998", k2100.substr(0, 998) + "\n", {k2100.substr(0, 998), ""}},
                      TextCase{"line_of_1996", k2100.substr(0, 1996), {k2100.substr(0, 998), k2100.substr(998, 998)}},
                      TextCase{"byte_26_ends_text", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
                      TextCase{"eight_bit_and_nul", std::string("\xE9t\xE9\0x\n", 6), {std::string("\xE9t\xE9\0x", 5), ""}}),
    [](const auto& info) { return info.param.label; });

// With the abort set beforehand not even the name event is raised, and the call still returns
// true, so a cancel is not reported as a file failure.
TEST_F(WriterTest, TextPartWhenAbortedWritesNothingAndRaisesNothing)
{
    const std::string path = WriteFile("t.txt", "one\n");
    mail_.Aborted = true;
    EXPECT_TRUE(mail_.WriteTextPart(Part(path, "", "text/plain", "", "attachment")));
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Wire(), "");
}

TEST_F(WriterTest, TextPartStopsBeforeTheNextLineOnceAborted)
{
    const std::string path = WriteFile("t.txt", "one\ntwo\nthree\n");
    std::vector<std::string> traces;
    mail_.OnMailInfo = [&](TObject*, SkrivoInfo info, const std::string& text) {
        if (info != skTraceOut)
            return;
        traces.push_back(text);
        // A cancel arriving while "two" is being sent.
        if (text == "two\r\n")
            mail_.Aborted = true;
    };
    EXPECT_TRUE(mail_.WriteTextPart(Part(path, "", "text/plain", "", "attachment")));
    EXPECT_EQ(traces.back(), "two\r\n");
    // The trace of a line comes before the line reaches the wire. A cancel raised from within the
    // trace of "two" therefore holds back that very line, and "one" stays the last one sent.
    EXPECT_EQ(WireLines(Wire()).back(), "one");
}

// ---- uuencode --------------------------------------------------------------

TEST_F(WriterTest, UUBeginLineIsNeverFolded)
{
    // A long name holding ": " is no header line to fold.
    const std::string name = "Minutes: meeting of the board of directors, second quarter 2026.txt";
    // The empty content type does not matter here, since the uuencode writer puts in its own.
    EXPECT_TRUE(mail_.WriteUUEncodedPart(Part(WriteFile("m.txt", "abc"), name, "", "", "attachment")));
    const auto lines = WireLines(Wire());
    const auto begin = std::find(lines.begin(), lines.end(), "begin 644 " + name);
    ASSERT_NE(begin, lines.end()) << Wire();
    // Compares everything from the line after "begin" to the end of the wire: the data line, the
    // zero-length line "`", "end" and the blank line that closes the part.
    EXPECT_EQ(std::vector<std::string>(begin + 1, lines.end()), (std::vector<std::string>{"#86)C", "`", "end", ""}));
}

// Only the data lines are listed; the begin line, the zero-length line and the end are the same
// for each case and are added by the test.
struct UUCase {
    std::string label, bytes;
    std::vector<std::string> lines;
};
void PrintTo(const UUCase& c, std::ostream* os) { *os << c.label; }

class UUEncodedFiles : public WriterTest, public ::testing::WithParamInterface<UUCase> {};

// The given type "ignored/type" must not appear: the header says application/octet-stream. The
// headers carry the .uue name, while the begin line keeps the name of the original file, the one a
// decoder should restore.
TEST_P(UUEncodedFiles, BeginLinesZeroLengthLineEnd)
{
    const auto& c = GetParam();
    const std::string path = WriteFile("report.txt", c.bytes);
    EXPECT_TRUE(mail_.WriteUUEncodedPart(Part(path, "", "ignored/type", "", "attachment")));
    std::string want = PartHeader("Content-Type: application/octet-stream; name=\"report.uue\"", "",
                                  "Content-Disposition: attachment; filename=\"report.uue\"") +
                       std::string(61, '=') + "\r\nbegin 644 report.txt\r\n";
    for (const auto& l : c.lines)
        want += l + "\r\n";
    EXPECT_EQ(Wire(), want + "`\r\nend\r\n\r\n");
}

// One full uuencode line. Its first character is 32 + 45 = 77, "M", and each zero sextet is
// written as a blank, so 60 blanks follow. Only the zero-length line uses "`".
const std::string k45 = std::string(45, '\0');

// "abc" shows the scheme: "#" is 32 + 3, and the sextets 24, 22, 9 and 35 plus 32 give "86)C".
// Short groups are filled with zero bits to four characters, so "a" ends in two blanks and "ab" in
// one; the length character tells a decoder how many bytes count.
INSTANTIATE_TEST_SUITE_P(
    Files, UUEncodedFiles,
    ::testing::Values(UUCase{"abc", "abc", {"#86)C"}}, UUCase{"a", "a", {"!80  "}},
                      UUCase{"zeros_45", k45, {"M" + std::string(60, ' ')}}, UUCase{"empty", "", {}},
                      UUCase{"ab", "ab", {"\"86( "}},
                      // 1801 bytes: a second 1800-byte block gives the one short line.
                      UUCase{"1801_zeros", std::string(1801, '\0'),
                             [] {
                                 // 1800 bytes are 40 lines of 45. The single byte left over gives
                                 // "!", 32 + 1, and a group of four blanks.
                                 std::vector<std::string> v(40, "M" + std::string(60, ' '));
                                 v.push_back("!    ");
                                 return v;
                             }()}),
    [](const auto& info) { return info.param.label; });

// The uuname is what both headers should show, and begin is the untouched name expected after
// "begin 644".
struct UUNameCase {
    std::string file, name, uuname, begin;
};

class UUNames : public WriterTest, public ::testing::WithParamInterface<UUNameCase> {};

TEST_P(UUNames, ExtensionBecomesUue)
{
    const auto& c = GetParam();
    const std::string path = WriteFile(c.file, "x");
    EXPECT_TRUE(mail_.WriteUUEncodedPart(Part(path, c.name, "application/octet-stream", "About", "inline")));
    const auto lines = WireLines(Wire());
    // The description adds a header line, so the begin line sits at index 6 here and not at 5 as
    // in a part without one.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[1], "Content-Type: application/octet-stream; name=\"" + c.uuname + "\"");
    EXPECT_EQ(lines[2], "Content-Disposition: inline; filename=\"" + c.uuname + "\"");
    EXPECT_EQ(lines[3], "Content-Description: About");
    EXPECT_EQ(lines[6], "begin 644 " + c.begin);
}

// Only the last extension is replaced, so archive.tar.gz becomes archive.tar.uue, and a name
// without one gets .uue appended. A given name takes precedence over the path in the headers and
// in the begin line alike.
INSTANTIATE_TEST_SUITE_P(Names, UUNames,
                         ::testing::Values(UUNameCase{"report.txt", "", "report.uue", "report.txt"},
                                           UUNameCase{"archive.tar.gz", "", "archive.tar.uue", "archive.tar.gz"},
                                           UUNameCase{"notes", "", "notes.uue", "notes"},
                                           UUNameCase{"data.bin", "Given.doc", "Given.uue", "Given.doc"}));

// 48 bytes make a full line of 45 and a short one of 3. Both must arrive in a single trace, so the
// block is sent as one buffer and not line by line.
TEST_F(WriterTest, UUEncodeBlockSendsAllLinesInOneCall)
{
    std::vector<std::string> traces;
    mail_.OnMailInfo = [&](TObject*, SkrivoInfo info, const std::string& text) {
        if (info == skTraceOut)
            traces.push_back(text);
    };
    const std::string block = std::string(45, '\0') + "abc";
    mail_.UUEncodeBlock(block.data(), static_cast<std::int32_t>(block.size()));
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], "M" + std::string(60, ' ') + "\r\n#86)C\r\n");
    EXPECT_EQ(Wire(), traces[0]);
}

} // namespace

namespace {

// ---- quoted-printable of text ------------------------------------------------

struct QpTextCase {
    std::string label, text, encoded;
};
void PrintTo(const QpTextCase& c, std::ostream* os) { *os << c.label; }

class QuotedPrintableText : public WriterTest, public ::testing::WithParamInterface<QpTextCase> {};

// The calls must come in this order: start resets the state, and the end call writes out what is
// still held back. A blank or CR cannot be written until the next byte is known, because a blank
// is escaped only before a line break or at the end, and a CR stands only if LF follows.
TEST_P(QuotedPrintableText, LineBreaksStayBlanksStandForThemselves)
{
    const auto& c = GetParam();
    mail_.StartQuotedPrintable();
    mail_.EncodeQuotedPrintableText(c.text.data(), c.text.size());
    mail_.EndQuotedPrintableText();
    EXPECT_EQ(Wire(), c.encoded);

    // Byte by byte gives the same: what waits carries over between calls.
    Wire().clear();
    mail_.StartQuotedPrintable();
    // Passing one byte at a time puts a call boundary between each CR and its LF and after each
    // blank, the places where the held-back state has to survive.
    for (char ch : c.text)
        mail_.EncodeQuotedPrintableText(&ch, 1);
    mail_.EndQuotedPrintableText();
    EXPECT_EQ(Wire(), c.encoded);
}

// A line holds up to 76 characters with the "=" of a soft break included, so 80 letters split
// after 75. After 74 letters an escape would make 77 before any break, so the break goes in front
// of it. This differs from the octet encoder, which breaks after passing 70. A CR or LF on its own
// is data and is escaped.
INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedPrintableText,
    ::testing::Values(QpTextCase{"crlf_is_a_line_break", "a b\r\nc\r\n", "a b\r\nc\r\n"},
                      QpTextCase{"blank_before_a_break", "a \r\nb\t\r\n", "a=20\r\nb=09\r\n"},
                      QpTextCase{"blank_at_the_end", "a ", "a=20"},
                      QpTextCase{"blanks_inside", "a  \tb", "a  \tb"},
                      QpTextCase{"lone_cr_and_lf", "a\rb\nc\r", "a=0Db=0Ac=0D"},
                      QpTextCase{"blank_before_a_lone_cr", "a \rb", "a =0Db"},
                      QpTextCase{"equals_and_eight_bit", std::string("=\xE9\0~", 4), "=3D=E9=00~"},
                      QpTextCase{"76_is_the_most", std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + "xxxxx"},
                      QpTextCase{"75_fit", std::string(75, 'x') + "\r\n", std::string(75, 'x') + "\r\n"},
                      // An escape is never split by a soft break.
                      QpTextCase{"escape_at_the_width", std::string(74, 'x') + "\xE9",
                                 std::string(74, 'x') + "=\r\n=E9"},
                      QpTextCase{"empty", "", ""}),
    [](const auto& info) { return info.param.label; });

// The same file is sent twice under different types. The type is matched without regard to case
// and with its parameters present, and it decides whether CR LF stays a line break or becomes
// =0D=0A. The CR LF at the very end belongs to the writer in both.
TEST_F(WriterTest, TextTypesGoQuotedPrintableAsTextOtherTypesAsOctets)
{
    const std::string path = WriteFile("t.txt", "caf\xE9 \r\nend");
    EXPECT_TRUE(mail_.WriteQuotedPrintablePart(Part(path, "", "Text/Plain; charset=ISO-8859-1", "", "attachment")));
    const std::string text = Wire();
    // The first empty line ends the header; skipping its four characters leaves only the encoded
    // body to compare.
    EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), "caf=E9=20\r\nend\r\n");
    Wire().clear();
    EXPECT_TRUE(mail_.WriteQuotedPrintablePart(Part(path, "", "application/octet-stream", "", "attachment")));
    EXPECT_EQ(Wire().substr(Wire().find("\r\n\r\n") + 4), "caf=E9=20=0D=0Aend\r\n");
}

} // namespace
