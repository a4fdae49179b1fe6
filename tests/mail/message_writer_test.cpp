// The whole message as WriteMessage puts it on the wire.
#include "mail_fixture.h"

#include "mail/writer_support.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <set>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {


// "Date: Fri, 18 Dec 2026 14:05:00 +0000": English names, numeric zone.
bool IsDateLine(const std::string& line)
{
    // Here d stands for a digit, s for a sign and ? for a character checked elsewhere; the rest
    // must match as it is. "Date" holds no small d or s, so the prefix is compared literally.
    const std::string shape = "Date: ???, dd ??? dddd dd:dd:dd sdddd";
    if (line.size() != shape.size())
        return false;
    const std::string days = "Mon Tue Wed Thu Fri Sat Sun", months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
    // Each name takes four places with its blank, so a real one is found at a multiple of 4. "on "
    // is found at 1 and refused, and so is a name not found at all, because npos leaves 3 when
    // divided by 4.
    if (days.find(line.substr(6, 3)) % 4 != 0 || months.find(line.substr(14, 3)) % 4 != 0)
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = line[i];
        const bool ok = shape[i] == 'd' ? c >= '0' && c <= '9'
                        : shape[i] == 's' ? c == '+' || c == '-'
                        : shape[i] == '?' ? true
                        : c == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

// The host of "Message-ID: <digits.digits.digits@host>", or "?" when the
// line has another shape.
std::string MessageIdHost(const std::string& line)
{
    const std::string head = "Message-ID: <";
    const std::size_t at = line.find('@');
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the line.
    if (line.rfind(head, 0) != 0 || at == std::string::npos || line.back() != '>')
        return "?";
    const std::string unique = line.substr(head.size(), at - head.size());
    int dots = 0;
    for (char c : unique)
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return "?";
    // The dot count comes first: an empty text has no dots and returns here before front and back,
    // which need at least one character.
    if (dots != 2 || unique.front() == '.' || unique.back() == '.' || unique.find("..") != std::string::npos)
        return "?";
    // The two characters taken off are the "@" before the host and the ">" after it.
    return line.substr(at + 1, line.size() - at - 2);
}

// The wire without its Date and Message-ID lines and with one boundary
// text: they differ per message.
std::string WithoutOrigination(const std::string& wire, const std::string& boundary)
{
    std::string out;
    for (auto line : WireLines(wire)) {
        // The loop ends because "BOUNDARY" does not contain the text it replaces. The boundary
        // must not be empty, since an empty text would be found again at once without end.
        for (std::size_t at; (at = line.find(boundary)) != std::string::npos;)
            line.replace(at, boundary.size(), "BOUNDARY");
        // The lines come without their line ends, so CR LF is put back to keep the result
        // comparable byte for byte.
        if (line.rfind("Date: ", 0) != 0 && line.rfind("Message-ID: ", 0) != 0)
            out += line + "\r\n";
    }
    return out;
}

// Gives the message tests a fixed sender and takes the captured wire apart. The helpers read from
// the start of the wire, so a test that writes a second message clears the wire first, or it would
// look at the first message again.
class MessageTest : public MailTest {
protected:
    void SetUp() override
    {
        MailTest::SetUp();
        mail_.FROM_Name = "Ann";
        mail_.FROM_Address = "ann@example.org";
    }

    // The header block up to its empty line; Date and Message-ID checked and
    // left out.
    std::vector<std::string> HeaderBlock()
    {
        std::vector<std::string> block;
        // Only the first header block is read. Because Date and Message-ID are dropped, positions
        // in the result differ from those on the wire: Mime-Version follows Subject here, but two
        // lines later there.
        for (const auto& line : WireLines(Wire())) {
            if (line.empty())
                break;
            if (line.rfind("Date: ", 0) == 0) {
                EXPECT_TRUE(IsDateLine(line)) << line;
                continue;
            }
            if (line.rfind("Message-ID: ", 0) == 0) {
                EXPECT_EQ(MessageIdHost(line), "mailhost.example") << line;
                continue;
            }
            block.push_back(line);
        }
        return block;
    }

    std::string Body()
    {
        // The first empty line ends the header; the 4 steps over its two CR LF pairs. Without an
        // empty line the result is empty, the same as for a message that has no body.
        const std::size_t end = Wire().find("\r\n\r\n");
        return end == std::string::npos ? std::string() : Wire().substr(end + 4);
    }

    // Slots start at 1 and belong to the entry at the same place in the list. Add appends, so the
    // calls must go 1, 2, 3 in order. The entry text is no path, which shows that the file is
    // taken from the record when there is one.
    void Attach(int slot, const std::string& path, std::uint8_t encoding)
    {
        auto r = std::make_unique<TAttachmentInfo>();
        r->Path = path;
        r->Encoding = encoding;
        mail_.AttachmentInfo[slot] = std::move(r);
        mail_.Attachments().Add("entry text " + std::to_string(slot));
    }

    int Count(const std::string& text) const
    {
        int n = 0;
        // The search moves on by one character, so overlapping finds would count too; the texts
        // counted here do not overlap themselves.
        for (std::size_t at = WireSeam::Wire().find(text); at != std::string::npos;
             at = WireSeam::Wire().find(text, at + 1))
            ++n;
        return n;
    }
};

TEST_F(MessageTest, EmptyMessageIsTheHeaderBlockAlone)
{
    mail_.ListTo().Add("bob@example.org|Bob B");
    mail_.ListTo().Add("desk@example.org");
    mail_.Listcc().Add("carl@example.org|Carl");
    mail_.Listcc().Add("dora@example.org");
    mail_.ListBcc().Add("hidden@example.org|Hidden");
    // The recipient lines are built from the lists alone. This address and the Bcc entry must
    // leave no trace on the wire, which is checked at the end of the test.
    mail_.TO_Address = "not-read@example.org";
    mail_.Subject = "Hi";
    mail_.Headers().Add("X-Priority: 1");
    mail_.Headers().Add("X-Plain");
    mail_.WriteMessage();

    EXPECT_THAT(HeaderBlock(), ElementsAre("From: Ann <ann@example.org>", "To: Bob B <bob@example.org>, desk@example.org",
                                           "cc: Carl <carl@example.org>, dora@example.org", "Subject: Hi",
                                           "Mime-Version: 1.0", "Content-Type: text/plain; charset=\"us-ascii\"",
                                           "X-Priority: 1", "X-Plain"));
    const auto lines = WireLines(Wire());
    // The 8 lines of the block, Date, Message-ID and the closing empty line make 11.
    ASSERT_EQ(lines.size(), 11u);
    // Date and Message-ID come right before Mime-Version.
    EXPECT_EQ(lines[4].substr(0, 6), "Date: ");
    EXPECT_EQ(lines[5].substr(0, 12), "Message-ID: ");
    EXPECT_EQ(lines[6], "Mime-Version: 1.0");
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(Wire().substr(Wire().size() - 4), "\r\n\r\n");
    EXPECT_THAT(Wire(), Not(HasSubstr("hidden")));
    EXPECT_THAT(Wire(), Not(HasSubstr("not-read")));
    EXPECT_FALSE(mail_.InData());
    EXPECT_TRUE(Events().empty());
}

// The Date line is the moment of writing in the local zone, half-hour
// zones and zones west of Greenwich included.
TEST_F(MessageTest, DateIsTheMomentOfWritingInTheLocalZone)
{
    const char* saved = std::getenv("TZ");
    // The value is copied because setenv may change or free the text that getenv pointed to.
    const std::string before = saved ? saved : "";
    // In this notation a positive offset lies west of Greenwich: "IST-5:30" has to give +0530,
    // "NST3:30" gives -0330 and "PST8" gives -0800.
    for (const char* zone : {"UTC0", "IST-5:30", "NST3:30", "PST8"}) {
        setenv("TZ", zone, 1);
        tzset();
        Wire().clear();
        // The clock may tick while the message is written. The time is taken before and after, and
        // the line may show whichever second lies between, both ends included.
        const std::time_t first = std::time(nullptr);
        mail_.WriteMessage();
        const std::time_t last = std::time(nullptr);
        std::set<std::string> moments;
        for (std::time_t t = first; t <= last; ++t) {
            std::tm local{};
            localtime_r(&t, &local);
            char text[64];
            std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S %z", &local); // C locale
            moments.insert(text);
        }
        std::string date;
        for (const std::string& line : WireLines(Wire()))
            if (line.rfind("Date: ", 0) == 0)
                date = line;
        // If the message had no Date line, the text would still be empty here and the count 0, so
        // a missing line fails as well.
        EXPECT_EQ(moments.count(date), 1u) << zone << ": " << date;
    }
    // The zone belongs to the whole process, so it is put back for later tests. A variable that
    // was not set is removed, because an empty TZ is not the same as none.
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(MessageTest, EmptySenderNameLeavesTwoBlanks)
{
    mail_.FROM_Name = "";
    mail_.WriteMessage();
    // The blanks on both sides of the name are written even when nothing stands between them.
    EXPECT_EQ(HeaderBlock()[0], "From:  <ann@example.org>");
}

TEST_F(MessageTest, EightBitNamesAndSubjectBecomeEncodedWords)
{
    mail_.FROM_Name = "J\xFCrgen";
    mail_.ListTo().Add("a@example.org|\xC7" "a va?");
    mail_.Listcc().Add("c@example.org|a_b \xE9");
    mail_.Subject = "Gr\xFC\xDF" "e";
    mail_.WriteMessage();
    // In a Q word a blank becomes "_", so a real underscore must be escaped as =5F to stay apart
    // from it. The content type keeps us-ascii: it speaks for the body, which is empty, and not
    // for the header words.
    EXPECT_THAT(HeaderBlock(),
                ElementsAre("From: =?ISO-8859-1?Q?J=FCrgen?= <ann@example.org>",
                            "To: =?ISO-8859-1?Q?=C7a_va=3F?= <a@example.org>",
                            "cc: =?ISO-8859-1?Q?a=5Fb_=E9?= <c@example.org>", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=",
                            "Mime-Version: 1.0", "Content-Type: text/plain; charset=\"us-ascii\""));
}

// ---- mended: long header lines are folded, never cut --------------------------

TEST_F(MessageTest, LongHeaderLinesAreFoldedAtBlanksAndNothingIsLost)
{
    // Without a blank a line cannot fold; it stays whole, far below SMTP's limit.
    mail_.Subject = std::string(300, 's');
    // One 8-bit character makes the whole value an encoded one. Its escape takes three places, so
    // 300 characters become 302.
    const std::string value = std::string(100, 'a') + "\xE9" + std::string(199, 'b');
    mail_.Headers().Add("X-Long: " + value);
    const std::string words = "plain words " + std::string(20, 'w') + " and more";
    mail_.ListTo().Add("to@example.org|" + words + " " + words + " " + words);
    mail_.WriteMessage();
    // The line of 309 characters comes straight before Date, which shows that no fold was put into
    // it.
    EXPECT_THAT(Wire(), HasSubstr("\r\nSubject: " + std::string(300, 's') + "\r\nDate: "));

    // Unfolding (taking out CR LF) gives back the line; every line of it
    // keeps to 76 characters.
    auto field = [&](const std::string& name) {
        // The search includes the CR LF before the name, so a name inside a value is not taken for
        // the field; the 2 then steps over that pair.
        const std::size_t at = Wire().find("\r\n" + name);
        std::size_t end = at + 2;
        std::string unfolded;
        for (;;) {
            const std::size_t eol = Wire().find("\r\n", end);
            const std::string line = Wire().substr(end, eol - end);
            EXPECT_LE(line.size(), 76u) << line;
            unfolded += line;
            end = eol + 2;
            // A line that starts with a blank continues the field. The blank stays in the unfolded
            // text, since folding adds only the CR LF. The loop stops at the next field name or at
            // the CR of the empty line.
            if (Wire()[end] != ' ')
                return unfolded;
        }
    };
    const std::string xlong = field("X-Long:");
    EXPECT_EQ(xlong, mailwriter::EncodeHeaderLine("X-Long: " + value));
    EXPECT_EQ(field("To:"), "To: " + words + " " + words + " " + words + " <to@example.org>");
    // The 8-bit value became several encoded words of at most 75 characters.
    std::size_t wordsSeen = 0;
    for (std::size_t at = xlong.find("=?"); at != std::string::npos; at = xlong.find("=?", at + 1)) {
        // The head "=?ISO-8859-1?Q?" has 15 characters. Searching after it keeps its last "?" from
        // being read as the end of the word when the text begins with an escape such as "=E9".
        const std::size_t end = xlong.find("?=", at + 15);
        EXPECT_LE(end + 2 - at, 75u);
        ++wordsSeen;
    }
    // At 58 characters a word, the 302 encoded ones need five full words and one of 12.
    EXPECT_GE(wordsSeen, 6u);
}

// ---- mended: line breaks in header values ----------------------------------

TEST_F(MessageTest, LineBreaksInHeaderValuesGoOutAsBlanks)
{
    // Each CR and each LF becomes a blank of its own, so this pair leaves two. The colon and the
    // "@" that follow also make the name a quoted one.
    mail_.FROM_Name = "Ann\r\nBcc: victim@example.org";
    mail_.FROM_Address = "ann@example.org\n";
    mail_.ListTo().Add("bob@example.org|Bob\rX-Injected: 1");
    // Without a bar the whole entry is the address. Its four line-break characters become four
    // blanks, and the text after them stays in the To line.
    mail_.ListTo().Add("x@example.org\r\n\r\nbody");
    mail_.Subject = "Hi\r\n\r\nInjected body";
    mail_.Headers().Add("X-A: 1\nX-B: 2");
    // The breaks are replaced before encoding: the CR LF shows up as "__" inside the encoded word,
    // not as =0D=0A.
    mail_.Headers().Add("X-Eight: \xE9\r\nX-C: 3");
    mail_.WriteMessage();
    EXPECT_THAT(HeaderBlock(),
                ElementsAre("From: \"Ann  Bcc: victim@example.org\" <ann@example.org >",
                            "To: \"Bob X-Injected: 1\" <bob@example.org>, x@example.org    body",
                            "Subject: Hi    Injected body", "Mime-Version: 1.0",
                            "Content-Type: text/plain; charset=\"us-ascii\"", "X-A: 1 X-B: 2",
                            "X-Eight: =?ISO-8859-1?Q?=E9__X-C:_3?="));
    // An empty body shows that none of the values ended the header early.
    EXPECT_EQ(Body(), "");
}

// ---- mended: origination fields --------------------------------------------

TEST_F(MessageTest, DateAndMessageIdOnceEachAndNotWhenHeadersSupplyThem)
{
    mail_.WriteMessage();
    EXPECT_EQ(Count("\r\nDate: "), 1);
    EXPECT_EQ(Count("\r\nMessage-ID: <"), 1);

    Wire().clear();
    // The field name is recognised whatever its case, and the supplied line goes out as it was
    // written.
    mail_.Headers().Add("date: Fri, 18 Dec 2026 14:05:00 +0000");
    mail_.WriteMessage();
    // The search leaves out the first letter so that "Date: " and "date: " both count; a total of
    // 1 means the writer added none of its own.
    EXPECT_EQ(Count("ate: "), 1);
    EXPECT_THAT(Wire(), HasSubstr("\r\ndate: Fri, 18 Dec 2026 14:05:00 +0000\r\n"));
    EXPECT_EQ(Count("\r\nMessage-ID: <"), 1);

    Wire().clear();
    mail_.Headers().Clear();
    // Neither the capitals nor the blank before the colon keep this from counting as the
    // Message-ID.
    mail_.Headers().Add("MESSAGE-ID : <given@example.org>");
    // The whole name is compared, so ending in "Date" is not enough and the writer still adds its
    // own line.
    mail_.Headers().Add("X-Date: not a date field");
    mail_.WriteMessage();
    // The search respects case: the supplied field is in capitals, so a find could only be a line
    // added by the writer.
    EXPECT_EQ(Count("Message-ID"), 0);
    EXPECT_THAT(Wire(), HasSubstr("\r\nMESSAGE-ID : <given@example.org>\r\n"));
    EXPECT_EQ(Count("\r\nDate: "), 1);
}

TEST_F(MessageTest, MessageIdsDiffer)
{
    std::set<std::string> ids;
    // The three messages follow each other directly, normally within one second, so the id needs
    // more than the time in seconds to differ.
    for (int k = 0; k < 3; ++k) {
        Wire().clear();
        mail_.WriteMessage();
        for (const auto& line : WireLines(Wire()))
            if (line.rfind("Message-ID: ", 0) == 0)
                ids.insert(line);
    }
    EXPECT_EQ(ids.size(), 3u);
}

// The first text is what gethostname answers, the second the host expected in the Message-ID. An
// empty answer makes the call fail; a blank, an empty label or a dot at the end makes the name
// unusable. Each of these gives "localhost".
class HostNames : public MessageTest, public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(HostNames, RightHandSideOfMessageId)
{
    WireSeam::SetHostName(GetParam().first);
    mail_.WriteMessage();
    std::vector<std::string> hosts;
    for (const auto& line : WireLines(Wire()))
        if (line.rfind("Message-ID: ", 0) == 0)
            hosts.push_back(MessageIdHost(line));
    // Comparing whole lists also makes sure that there is exactly one Message-ID line.
    EXPECT_EQ(hosts, std::vector<std::string>{GetParam().second});
}

INSTANTIATE_TEST_SUITE_P(Names, HostNames,
                         ::testing::Values(std::pair<std::string, std::string>{"mx1.example.org", "mx1.example.org"},
                                           std::pair<std::string, std::string>{"", "localhost"},
                                           std::pair<std::string, std::string>{"my host", "localhost"},
                                           std::pair<std::string, std::string>{"a..b", "localhost"},
                                           std::pair<std::string, std::string>{"host.", "localhost"}));

// ---- body --------------------------------------------------------------------

TEST_F(MessageTest, SevenBitBodyGoesOutAsItIs)
{
    mail_.MailText().Add("Hello");
    mail_.MailText().Add(".");
    mail_.MailText().Add("..two");
    mail_.WriteMessage();
    EXPECT_THAT(HeaderBlock(), Not(::testing::Contains(HasSubstr("Transfer-Encoding"))));
    EXPECT_EQ(Body(), "Hello\r\n..\r\n...two\r\n");
    // The size counts the text before dots are doubled: 7 + 3 + 7 = 17 with the line ends, while
    // the wire carries 19 bytes.
    EXPECT_THAT(Events(), ElementsAre(InfoEvent{skMessageSize, "17"}, InfoEvent{skSendingMessage, "17"}));
}

// ---- mended: charset label ---------------------------------------------------

TEST_F(MessageTest, AMessageWhoseTextsLatin1CannotHoldIsUtf8Throughout)
{
    mail_.Charset = "UTF-8";
    // Six bytes take 8 characters in B but 10 in Q, as "J=C3=B3zef", so B is chosen.
    mail_.FROM_Name = "J\xC3\xB3zef";
    mail_.ListTo().Add("a@example.org|\xCE\x9C\xCE\xB1\xCF\x81\xCE\xAF\xCE\xB1");
    mail_.Subject = "\xE2\x82\xAC 5";
    mail_.Headers().Add("X-Note: \xC5\x82");
    mail_.MailText().Add("\xE2\x82\xAC");
    mail_.Attachments().Add(WriteFile("a.bin", "abc"));
    mail_.WriteMessage();
    // UTF-8 goes in the shorter of B and Q, as mail programs choose.
    EXPECT_THAT(HeaderBlock(), ElementsAre("From: =?UTF-8?B?SsOzemVm?= <ann@example.org>",
                                           "To: =?UTF-8?B?zpzOsc+Bzq/OsQ==?= <a@example.org>",
                                           "Subject: =?UTF-8?B?4oKsIDU=?=", "Mime-Version: 1.0",
                                           "Content-Type: multipart/mixed; boundary=\"" + mail_.Boundary + "\"",
                                           "X-Note: =?UTF-8?B?xYI=?="));
    EXPECT_THAT(Body(), HasSubstr("\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n"
                                  "Content-Transfer-Encoding: quoted-printable\r\n\r\n=E2=82=AC\r\n\r\n--"));

    // Only the two names go into the header: anything else is Latin-1.
    Wire().clear();
    // A value that is not one of the known names is not copied to the wire. The subject's bytes
    // are then labelled Latin-1 one by one, so the three bytes of the euro sign become three
    // escapes.
    mail_.Charset = "x\r\nBcc: victim@example.org";
    mail_.WriteMessage();
    EXPECT_THAT(Wire(), HasSubstr("\r\nSubject: =?ISO-8859-1?Q?=E2=82=AC_5?=\r\n"));
    EXPECT_THAT(Wire(), Not(HasSubstr("victim")));
}

TEST_F(MessageTest, EveryMessageHasABoundaryOfItsOwnInTheOldShape)
{
    std::set<std::string> seen;
    for (int k = 0; k < 20; ++k) {
        mail_.WriteMessage();
        const std::string& b = mail_.Boundary;
        // "=" runs and "___" around 24 letters and digits: 47 characters,
        // within RFC 2046's 70.
        ASSERT_EQ(b.size(), 47u) << b;
        // The parts are 14 signs, 24 letters and digits and a tail of 9, so the tail starts at 38.
        // A boundary is made for each message, here even without an attachment.
        EXPECT_EQ(b.substr(0, 14), std::string(14, '='));
        EXPECT_EQ(b.substr(38), "======___");
        for (char c : b.substr(14, 24))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << b;
        seen.insert(b);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST_F(MessageTest, EightBitBodyIsLatin1QuotedPrintable)
{
    mail_.MailText().Add("caf\xE9");
    mail_.WriteMessage();
    const auto block = HeaderBlock();
    // HeaderBlock leaves out Date and Message-ID, and no extra headers are set, so the two lines
    // that describe the body are the last ones.
    EXPECT_EQ(block[block.size() - 2], "Content-Type: text/plain; charset=\"ISO-8859-1\"");
    EXPECT_EQ(block.back(), "Content-Transfer-Encoding: quoted-printable");
    EXPECT_EQ(Body(), "caf=E9\r\n");
    EXPECT_TRUE(mail_.BodyQuotedPrintable);
}

TEST_F(MessageTest, EightBitBodyWithAttachmentLabelsTheTextPart)
{
    mail_.MailText().Add("caf\xE9");
    mail_.Attachments().Add(WriteFile("a.bin", "abc"));
    mail_.WriteMessage();
    EXPECT_EQ(HeaderBlock().back(), "Content-Type: multipart/mixed; boundary=\"" + mail_.Boundary + "\"");
    // The text's own line end is followed by the CR LF that belongs to the delimiter, hence the
    // empty line before the second boundary. The base64 data has no such extra line: its last line
    // end serves the delimiter. After the closing delimiter comes one empty line.
    EXPECT_EQ(Body(), "--" + mail_.Boundary +
                          "\r\nContent-Type: text/plain; charset=\"ISO-8859-1\"\r\n"
                          "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                          "caf=E9\r\n\r\n"
                          "--" + mail_.Boundary +
                          "\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n"
                          "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\n"
                          "YWJj\r\n"
                          "--" + mail_.Boundary + "--\r\n\r\n");
}

TEST_F(MessageTest, SevenBitBodyWithAttachmentKeepsUsAscii)
{
    mail_.MailText().Add("plain");
    mail_.Attachments().Add(WriteFile("a.bin", "abc"));
    mail_.WriteMessage();
    // The comparison runs up to the empty line before the text, so a Transfer-Encoding line in
    // this part would make it fail.
    EXPECT_EQ(Body().substr(0, Body().find("\r\n\r\nplain") + 4),
              "--" + mail_.Boundary + "\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n\r\n");
}

TEST_F(MessageTest, LongBodyGoesInRunsOf2048)
{
    std::string line(99, 'x');
    for (int k = 0; k < 50; ++k) // 50 lines of 101 bytes: 5050
        mail_.MailText().Add(line);
    mail_.WriteMessage();
    // Each event gives the running total, not the size of the run. The runs are 2048, 2048 and the
    // remaining 954 bytes.
    EXPECT_THAT(Events(), ElementsAre(InfoEvent{skMessageSize, "5050"}, InfoEvent{skSendingMessage, "2048"},
                                      InfoEvent{skSendingMessage, "4096"}, InfoEvent{skSendingMessage, "5050"}));
    EXPECT_EQ(Body(), mail_.MailText().Text());
}

TEST_F(MessageTest, QuotedPrintableBodyCarriesTheLinePositionAcrossRuns)
{
    std::string line(99, 'y');
    line[50] = '\xE9';
    // The text has 30 * 101 = 3030 bytes. The first run of 2048 ends 28 bytes into the 21st line,
    // which is where a lost position would show.
    for (int k = 0; k < 30; ++k)
        mail_.MailText().Add(line);
    mail_.WriteMessage();
    const std::string body = Body();

    Wire().clear();
    const std::string text = mail_.MailText().Text();
    // The same text is encoded in a single call to get the expected bytes. Start has to come
    // first, so that nothing of the message just written carries over, and End comes last.
    mail_.StartQuotedPrintable();
    mail_.EncodeQuotedPrintableText(text.data(), text.size());
    mail_.EndQuotedPrintableText();
    EXPECT_EQ(body, Wire());
}

// ---- mended: bare line feeds -------------------------------------------------

TEST_F(MessageTest, LoneLineFeedsAndCarriageReturnsGoOutAsCrLf)
{
    // The CR that ends the first piece and the LF that opens the second are one line end, although
    // they arrive in separate calls. Treating each piece alone would send an empty line between
    // "line" and ".dot".
    std::vector<std::string> feed = {"fed\nline\r", "\n.dot\rx"};
    mail_.OnFeedData = [&](TObject*, std::string& data) {
        if (!feed.empty()) {
            data = feed.front();
            feed.erase(feed.begin());
        }
    };
    mail_.MailText().Add("one\ntwo\r.three");
    mail_.WriteMessage();
    // The fed "x" has no line end and none is added, so the body's "one" continues its line. The
    // dots after the mended breaks are doubled, as these now start a line.
    EXPECT_EQ(Body(), "fed\r\nline\r\n..dot\r\nx" "one\r\ntwo\r\n..three\r\n");
}

// ---- fed data ----------------------------------------------------------------

TEST_F(MessageTest, FedDataGoesOutAsSuppliedAndIsCounted)
{
    std::vector<std::string> feed = {"abc"};
    int calls = 0;
    mail_.OnFeedData = [&](TObject* sender, std::string& data) {
        EXPECT_EQ(sender, &mail_);
        // The handler gets an empty string each time, so leaving it untouched is what tells the
        // writer that the feed is over.
        EXPECT_TRUE(data.empty());
        ++calls;
        if (!feed.empty()) {
            data = feed.front();
            feed.erase(feed.begin());
        }
    };
    mail_.WriteMessage();
    // One call brings the data and a second one, which supplies nothing, ends the feed.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Body(), "abc");
    // Without MailText no skMessageSize is reported; only the bytes sent are.
    EXPECT_THAT(Events(), ElementsAre(InfoEvent{skSendingMessage, "3"}));
}

TEST_F(MessageTest, FeedRunsOnAfterAnAbortButSendsNothing)
{
    int calls = 0;
    mail_.OnFeedData = [&](TObject*, std::string& data) {
        ++calls;
        if (calls == 1)
            data = "first\r\n";
        else if (calls == 2) {
            // The abort is raised in the middle of a call that also returns data. That piece is
            // dropped, but the handler is called once more until it supplies nothing. The body
            // text is not sent either.
            mail_.Aborted = true;
            data = "second\r\n";
        }
    };
    mail_.MailText().Add("body");
    mail_.WriteMessage();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(Body(), "first\r\n");
    EXPECT_FALSE(mail_.InData());
}

TEST_F(MessageTest, DotAtTheStartOfASendAfterALineEndIsDoubled)
{
    // The line start is carried across sends whichever way the bytes split.
    std::vector<std::string> feed = {"ab\r\n", ".c\r", "\n.d\r\n.", ".e\r\n", "f.\r\n"};
    mail_.OnFeedData = [&](TObject*, std::string& data) {
        if (!feed.empty()) {
            data = feed.front();
            feed.erase(feed.begin());
        }
    };
    mail_.WriteMessage();
    // The second piece starts a line, so ".c" gains a dot. The third ends in a line-start dot,
    // sent as two. The ".e" after it is then in the middle of a line and adds only its own dot,
    // which makes three. The dot after "f" stays single.
    EXPECT_EQ(Body(), "ab\r\n..c\r\n..d\r\n...e\r\nf.\r\n");
}

TEST_F(MessageTest, PartialAndStalledSendsDeliverEveryByteOnce)
{
    mail_.ListTo().Add("bob@example.org|Bob");
    mail_.Subject = "Split";
    mail_.MailText().Add(".leading dot");
    // With CR LF these lines have 992 bytes, short enough to go out unencoded. Together the text
    // has 2990 bytes and needs more than one run of 2048.
    mail_.MailText().Add(std::string(990, 'z'));
    mail_.MailText().Add(std::string(990, 'y'));
    mail_.MailText().Add(std::string(990, 'x'));
    mail_.Attachments().Add(WriteFile("a.bin", BinaryBytes(3000)));
    mail_.WriteMessage();
    // The first run has no limits and serves as the reference. The boundary is a new one for the
    // second message, so both are compared with it replaced.
    std::string whole = WithoutOrigination(Wire(), mail_.Boundary);

    Wire().clear();
    // With 7 bytes a call most pieces are taken in part, and one call in 500 takes nothing. The
    // rest has to be offered again from the right place, or bytes would be lost or sent twice.
    WireSeam::SetMaxPerCall(7);
    WireSeam::SetWouldBlockEvery(500);
    const int before = WireSeam::Calls();
    mail_.WriteMessage();
    // At 7 bytes a call at least this many calls are needed. The reference lacks two header lines
    // and has a shorter boundary text, so the real number lies well above.
    EXPECT_GT(WireSeam::Calls() - before, static_cast<int>(whole.size() / 7));
    // Only the Date and Message-ID lines may differ between the two runs.
    EXPECT_EQ(WithoutOrigination(Wire(), mail_.Boundary), whole);
    EXPECT_THAT(Wire(), HasSubstr("\r\n..leading dot\r\n"));
}

// ---- attachments ---------------------------------------------------------------

TEST_F(MessageTest, MissingFileWithoutRecordIsReportedAndTheNextPartFollows)
{
    const std::string missing = PathOf("missing.bin");
    mail_.Attachments().Add(missing);
    mail_.Attachments().Add(WriteFile("b.bin", "ab"));
    mail_.WriteMessage();
    // The name is announced before the file is opened, so the missing one gives a name and then
    // the bad-attachment event, with no size or bytes.
    EXPECT_THAT(Events(), ElementsAre(InfoEvent{skAttachmentName, missing}, InfoEvent{skBadAttachment, missing},
                                      InfoEvent{skAttachmentName, PathOf("b.bin")}, InfoEvent{skAttachmentSize, "2"},
                                      InfoEvent{skAttachmentBytes, "2"}));
    // The first delimiter is that of the second file: a file that cannot be opened leaves neither
    // a delimiter nor a part header behind.
    EXPECT_EQ(Body(), "--" + mail_.Boundary +
                          "\r\nContent-Type: application/octet-stream; name=\"b.bin\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n"
                          "Content-Disposition: attachment; filename=\"b.bin\"\r\n\r\n"
                          "YWI=\r\n--" + mail_.Boundary + "--\r\n\r\n");
}

TEST_F(MessageTest, MissingFileWithAutoRecordBecomesBase64AndIsReportedByItsPath)
{
    const std::string missing = PathOf("gone.txt");
    Attach(1, missing, aeAuto);
    mail_.WriteMessage();
    // The encoding chosen for aeAuto is stored in the caller's record, even though the file could
    // not be read.
    EXPECT_EQ(mail_.AttachmentInfo[1]->Encoding, aeBase64);
    // The path comes from the record. The list entry, "entry text 1", is not reported.
    EXPECT_THAT(Events(), ElementsAre(InfoEvent{skAttachmentName, missing}, InfoEvent{skBadAttachment, missing}));
    EXPECT_EQ(Body(), "--" + mail_.Boundary + "--\r\n\r\n");
}

TEST_F(MessageTest, UnknownEncodingSkipsTheEntrySilently)
{
    // No writer belongs to the value 7. The entry gives no event, not even its name, but the
    // default content type is still put into the record.
    Attach(1, WriteFile("a.txt", "abc"), 7);
    mail_.WriteMessage();
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Body(), "--" + mail_.Boundary + "--\r\n\r\n");
    EXPECT_EQ(mail_.AttachmentInfo[1]->ContentType, "application/octet-stream");
}

TEST_F(MessageTest, AutoOnSevenBitTextStoresTextAndDefaultsBack)
{
    const std::string path = WriteFile("notes.txt", "line one\r\nline two\r\n");
    Attach(1, path, aeAuto);
    mail_.WriteMessage();
    const auto& r = *mail_.AttachmentInfo[1];
    EXPECT_EQ(r.Encoding, aeText);
    // Fields the caller left empty are filled in the record itself, so they can be read after the
    // message was written.
    EXPECT_EQ(r.ContentType, "application/octet-stream");
    EXPECT_EQ(r.Disposition, "attachment");
    // The last CR LF belongs to the delimiter, so the file's own last line
    // end is followed by one more.
    EXPECT_EQ(Body(), "--" + mail_.Boundary +
                          "\r\nContent-Type: application/octet-stream; name=\"notes.txt\"\r\n"
                          "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n"
                          "line one\r\nline two\r\n\r\n--" + mail_.Boundary + "--\r\n\r\n");
}

TEST_F(MessageTest, RecordFieldsReachThePartHeader)
{
    Attach(1, WriteFile("a.bin", "abc"), aeQuotedPrintable);
    auto& r = *mail_.AttachmentInfo[1];
    // This name is used only in the Content-Type line; the filename in the disposition line still
    // comes from the path.
    r.Name = "Shown.bin";
    r.ContentType = "application/x-thing";
    r.Disposition = "inline";
    r.Description = "A thing";
    mail_.WriteMessage();
    EXPECT_EQ(Body(), "--" + mail_.Boundary +
                          "\r\nContent-Type: application/x-thing; name=\"Shown.bin\"\r\n"
                          "Content-Transfer-Encoding: Quoted-Printable\r\n"
                          "Content-Disposition: inline; filename=\"a.bin\"\r\n"
                          "Content-Description: A thing\r\n\r\n"
                          "abc\r\n--" + mail_.Boundary + "--\r\n\r\n");
    EXPECT_EQ(r.ContentType, "application/x-thing");
}

TEST_F(MessageTest, CancelInTheThirdOfFiveAttachmentsEndsWithoutClosingDelimiter)
{
    std::vector<std::string> paths;
    for (int k = 1; k <= 5; ++k) {
        // At 57 bytes a base64 line, 4000 bytes take 71 lines, so the cancel at 570 falls well
        // inside the file.
        paths.push_back(WriteFile("f" + std::to_string(k) + ".bin", BinaryBytes(4000, k)));
        mail_.Attachments().Add(paths.back());
    }
    bool inThird = false;
    onInfo = [&](SkrivoInfo info, const std::string& text) {
        if (info == skAttachmentName)
            inThird = text == paths[2];
        if (inThird && info == skAttachmentBytes && text == "570")
            mail_.Aborted = true;
    };
    mail_.WriteMessage();
    EXPECT_EQ(EventTexts(skAttachmentName), (std::vector<std::string>{paths[0], paths[1], paths[2]}));
    // Three parts were opened; the fourth and fifth never get a delimiter.
    EXPECT_EQ(Count("--" + mail_.Boundary + "\r\n"), 3);
    EXPECT_EQ(Count("--" + mail_.Boundary + "--"), 0);
    // The third part stops after its tenth line.
    const auto lines = WireLines(Wire());
    EXPECT_EQ(lines.back().size(), 76u);
    // Ten lines of data are the last ones, so the eleventh from the end must be the empty line
    // that closes the part header.
    EXPECT_EQ(lines[lines.size() - 11], "");
    EXPECT_FALSE(mail_.InData());
}

TEST_F(MessageTest, EntriesPastSlot256GoOutAsBase64WithoutRecord)
{
    const std::string path = WriteFile("x.txt", "abc");
    // There are records for slots 1 to 256 only. Entries 257 and 258 have none, so their text is
    // taken as the path and base64 is used.
    for (int k = 1; k <= 258; ++k)
        mail_.Attachments().Add(path);
    for (int k = 1; k <= 256; ++k) {
        auto r = std::make_unique<TAttachmentInfo>();
        r->Path = path;
        // With an encoding no writer handles, the 256 recorded entries are passed over in silence,
        // and what is counted below comes from the last two alone.
        r->Encoding = 9; // skipped
        mail_.AttachmentInfo[k] = std::move(r);
    }
    mail_.WriteMessage();
    EXPECT_EQ(Count("Content-Transfer-Encoding: base64\r\n"), 2);
    EXPECT_EQ(Count("--" + mail_.Boundary + "--"), 1);
    EXPECT_EQ(EventTexts(skAttachmentName), (std::vector<std::string>{path, path}));
}

// ---- choosing an encoding ------------------------------------------------------

struct DetectCase {
    std::string label, bytes;
    TAttachmentEncoding want;
};
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.label; }

class DetectEncodingTable : public MailTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectEncodingTable, ChoosesTheWriterThatSendsTheFileWhole)
{
    EXPECT_EQ(TMessageWriter::DetectEncoding(WriteFile("f", GetParam().bytes)), GetParam().want);
}

// Gives `size` letters with `special` 8-bit bytes spread evenly among them. 600 and 100 set each
// sixth byte, the last at 594; with 101 the step rounds down to 5. For the number to come out
// right, special must not exceed size.
std::string Mixed(std::size_t size, std::size_t special)
{
    std::string s(size, 'a');
    for (std::size_t i = 0; i < special; ++i)
        s[i * (size / special)] = '\xE9';
    return s;
}

// Short lines, with the CR of a CR LF as the last byte of the first block.
std::string CrLfAcrossBlocks()
{
    std::string s;
    // 39 lines of 52 bytes give 2028; 19 more letters fill up to 2047. The CR is then byte 2048
    // and its LF opens the next block.
    while (s.size() + 52 <= 2047)
        s += std::string(50, 'a') + "\r\n";
    s += std::string(2047 - s.size(), 'b');
    return s + "\r\nc\r\n";
}

// aeText only where the text writer gives the file back exactly.
INSTANTIATE_TEST_SUITE_P(
    Files, DetectEncodingTable,
    ::testing::Values(DetectCase{"crlf_text", "one\r\ntwo\r\n", aeText},
                      DetectCase{"lf_text", "one\ntwo\n", aeQuotedPrintable},
                      DetectCase{"no_line_end_at_the_end", "one\r\ntwo", aeQuotedPrintable},
                      DetectCase{"empty", "", aeText},
                      DetectCase{"line_of_998", std::string(998, 'a') + "\r\n", aeText},
                      DetectCase{"line_of_999", std::string(999, 'a') + "\r\n", aeQuotedPrintable},
                      // The leading dot is doubled on the wire.
                      DetectCase{"dot_line_of_998", "." + std::string(997, 'a') + "\r\n", aeQuotedPrintable},
                      DetectCase{"long_line_over_a_block", "a\r\n" + std::string(3000, 'a') + "\r\n", aeQuotedPrintable},
                      DetectCase{"lone_cr", "one\rtwo\r\n", aeQuotedPrintable},
                      DetectCase{"cr_at_end", "one\r", aeQuotedPrintable},
                      DetectCase{"cr_lf_across_blocks", CrLfAcrossBlocks(), aeText},
                      DetectCase{"byte_26", "one\x1Atwo\r\n", aeQuotedPrintable},
                      DetectCase{"zero_byte", std::string("one\0two\r\n", 9), aeQuotedPrintable},
                      // With 8-bit bytes: quoted-printable while escapes are at most a sixth.
                      DetectCase{"one_sixth", Mixed(600, 100), aeQuotedPrintable},
                      DetectCase{"over_a_sixth", Mixed(600, 101), aeBase64},
                      DetectCase{"binary", BinaryBytes(5000), aeBase64}),
    [](const auto& info) { return info.param.label; });

TEST_F(MailTest, DetectEncodingOfAMissingFileIsBase64)
{
    EXPECT_EQ(TMessageWriter::DetectEncoding(PathOf("missing")), aeBase64);
}

TEST(HasHighBytes, FromByte127)
{
    EXPECT_FALSE(mailwriter::HasHighBytes(""));
    // The length is given because the text starts with a zero byte, at which a plain literal would
    // end.
    EXPECT_FALSE(mailwriter::HasHighBytes(std::string("\x00\x7E", 2)));
    EXPECT_TRUE(mailwriter::HasHighBytes("abc\x7F"));
    EXPECT_TRUE(mailwriter::HasHighBytes("\xFF"));
}

// ---- mended: text parts arrive whole --------------------------------------------

// Undoes quoted-printable: soft breaks dropped, "=XX" decoded.
std::string DecodeQuotedPrintable(const std::string& text)
{
    std::string out;
    // Works on well-formed text only: an "=" must be followed by CR LF or two hex digits,
    // otherwise stoi may throw. Skipping two here and one in the loop header passes over the three
    // characters of an escape.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
        } else if (text.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
        } else {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

// The payload of the part whose Content-Type names `name`, dots unstuffed,
// without the line end that belongs to the delimiter.
std::string PartPayload(const std::string& wire, const std::string& boundary, const std::string& name)
{
    // Dots are unstuffed on the whole message first, so the payload compares directly with the
    // file. Content-Type comes first in a part header, so the search finds its name field before
    // the filename that ends the same way. The name has to be on the wire.
    const std::string message = Unstuff(wire);
    const std::size_t header = message.find("name=\"" + name + "\"");
    const std::size_t start = message.find("\r\n\r\n", header) + 4;
    // The CR LF before the two dashes is part of the delimiter. A file that ends in a line end
    // keeps its own, because that one stands before it.
    const std::size_t end = message.find("\r\n--" + boundary, start);
    return message.substr(start, end - start);
}

TEST_F(MessageTest, AutoSendsAsTextOnlyWhatComesBackExactly)
{
    // Bare line feeds would arrive as CR LF from the text writer, so this file has to be escaped
    // to come back as it was.
    const std::string unix = "#!/bin/sh\necho one\n.two\n";
    const std::string dos = "first\r\n.second\r\n";
    // Sent as text, a last line without a line end could not be told from one that had it, so this
    // goes quoted-printable too.
    const std::string unterminated = "first\r\nlast";
    const std::string longLine = std::string(1200, 'w') + "\r\n";
    Attach(1, WriteFile("unix.sh", unix), aeAuto);
    Attach(2, WriteFile("dos.txt", dos), aeAuto);
    Attach(3, WriteFile("open.txt", unterminated), aeAuto);
    Attach(4, WriteFile("long.txt", longLine), aeAuto);
    mail_.WriteMessage();
    EXPECT_EQ(mail_.AttachmentInfo[1]->Encoding, aeQuotedPrintable);
    EXPECT_EQ(mail_.AttachmentInfo[2]->Encoding, aeText);
    EXPECT_EQ(mail_.AttachmentInfo[3]->Encoding, aeQuotedPrintable);
    EXPECT_EQ(mail_.AttachmentInfo[4]->Encoding, aeQuotedPrintable);
    EXPECT_EQ(DecodeQuotedPrintable(PartPayload(Wire(), mail_.Boundary, "unix.sh")), unix);
    EXPECT_EQ(PartPayload(Wire(), mail_.Boundary, "dos.txt"), dos);
    EXPECT_THAT(Body(), HasSubstr("\r\n..second\r\n"));
    EXPECT_EQ(DecodeQuotedPrintable(PartPayload(Wire(), mail_.Boundary, "open.txt")), unterminated);
    EXPECT_EQ(DecodeQuotedPrintable(PartPayload(Wire(), mail_.Boundary, "long.txt")), longLine);
}

TEST_F(MessageTest, ExplicitTextWithAZeroByteFallsBackToQuotedPrintable)
{
    // The length has to be given, or the string would end at the zero byte and the test would lose
    // its point.
    const std::string bytes = std::string("before\0after\r\n.\r\nend\r\n", 21);
    Attach(1, WriteFile("nul.txt", bytes), aeText);
    Attach(2, WriteFile("ok.txt", "plain\r\n"), aeText);
    mail_.WriteMessage();
    // The fallback concerns only what is sent: the caller's choice stays in the record, unlike
    // aeAuto, which is replaced by the encoding found.
    EXPECT_EQ(mail_.AttachmentInfo[1]->Encoding, aeText);
    EXPECT_THAT(Body(), HasSubstr("name=\"nul.txt\"\r\nContent-Transfer-Encoding: Quoted-Printable\r\n"));
    EXPECT_EQ(DecodeQuotedPrintable(PartPayload(Wire(), mail_.Boundary, "nul.txt")), bytes);
    EXPECT_EQ(Count(std::string(1, '\0')), 0);
    EXPECT_EQ(PartPayload(Wire(), mail_.Boundary, "ok.txt"), "plain\r\n");
}


// ---- mended: body lines a server would refuse or cut ----------------------------

TEST_F(MessageTest, BodyWithAnOverlongLineOrAZeroByteGoesQuotedPrintableStillUsAscii)
{
    struct Case {
        const char* label;
        std::string line;
        bool quotedPrintable;
    };
    const Case cases[] = {
        {"998 octets", std::string(998, 'a'), false},
        {"999 octets", std::string(999, 'a'), true},
        {"998 with a leading dot, which the wire doubles", "." + std::string(997, 'a'), true},
        {"a zero byte", std::string("a\0b", 3), true},
        {"100 KB", std::string(100000, 'c'), true},
    };
    // Each line stands between two short ones, and the closing "." makes dot doubling part of each
    // case. The limit is 998 bytes without CR LF, measured as sent: a dot and 997 letters are 998
    // in the text but 999 on the wire.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Wire().clear();
        mail_.MailText().Clear();
        mail_.MailText().Add("first");
        mail_.MailText().Add(c.line);
        mail_.MailText().Add(".");
        mail_.WriteMessage();
        const auto block = HeaderBlock();
        EXPECT_EQ(mail_.BodyQuotedPrintable, c.quotedPrintable);
        // The transfer encoding changes but the charset does not, as the text has no 8-bit byte.
        EXPECT_THAT(block, ::testing::Contains("Content-Type: text/plain; charset=\"us-ascii\""));
        EXPECT_EQ(std::count(block.begin(), block.end(), "Content-Transfer-Encoding: quoted-printable"),
                  c.quotedPrintable ? 1 : 0);
        for (const auto& line : WireLines(Wire()))
            EXPECT_LE(line.size(), 998u);
        EXPECT_EQ(Count(std::string(1, '\0')), 0);
        const std::string text = mail_.MailText().Text();
        // Undone in the reverse order of sending: dots are doubled after encoding, so they are
        // unstuffed before the escapes are decoded.
        EXPECT_EQ(c.quotedPrintable ? DecodeQuotedPrintable(Unstuff(Body())) : Unstuff(Body()), text);
    }
}

// ---- mended: a boundary line always starts its own line ---------------------------

TEST_F(MessageTest, FedDataWithoutALineEndLeavesTheBoundaryLineWhole)
{
    std::vector<std::string> feed = {"fed-no-eol"};
    mail_.OnFeedData = [&](TObject*, std::string& data) {
        if (!feed.empty()) {
            data = feed.front();
            feed.erase(feed.begin());
        }
    };
    mail_.MailText().Add("text");
    mail_.Attachments().Add(WriteFile("a.bin", "abc"));
    mail_.WriteMessage();
    // Fed data and MailText share one text part and nothing is put between them, so the two run
    // together. The boundary still begins a line.
    EXPECT_THAT(Body(), HasSubstr("\r\n\r\nfed-no-eoltext\r\n\r\n--" + mail_.Boundary + "\r\n"));

    // Fed data alone, no MailText: it opens the text part itself instead of
    // landing in the preamble, and the next boundary starts a line.
    Wire().clear();
    mail_.MailText().Clear();
    // The handler emptied the list during the first message, so it is filled again for this one.
    feed = {"only fed"};
    mail_.WriteMessage();
    EXPECT_EQ(Body(), "--" + mail_.Boundary + "\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n\r\nonly fed\r\n--" +
                          mail_.Boundary + "\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n"
                          "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\n"
                          "YWJj\r\n--" + mail_.Boundary + "--\r\n\r\n");

    // A feed that supplies nothing opens no text part.
    Wire().clear();
    mail_.WriteMessage();
    // The list is empty by now, so the feed returns nothing at once. The search can match only at
    // position 0: the body has to open with the attachment's delimiter.
    EXPECT_EQ(Body().rfind("--" + mail_.Boundary + "\r\nContent-Type: application/octet-stream", 0), 0u);
}

TEST_F(MessageTest, ATextAttachmentWithoutAFinalLineEndLeavesTheNextBoundaryWhole)
{
    Attach(1, WriteFile("open.txt", "last line"), aeText);
    Attach(2, WriteFile("b.bin", "ab"), aeBase64);
    mail_.WriteMessage();
    // The file ends without a line end, and the single CR LF that follows is the delimiter's.
    EXPECT_THAT(Body(), HasSubstr("\r\n\r\nlast line\r\n--" + mail_.Boundary + "\r\n"));
}

// ---- mended: smaller points of the message writer ----------------------------------

TEST_F(MessageTest, AHeadersEntryWithALeadingBlankSuppliesNoDateOrMessageId)
{
    // A header line that begins with a blank continues the one before it, so it names no field and
    // the writer must still add both of its own.
    mail_.Headers().Add(" Date: Fri, 18 Dec 2026 14:05:00 +0000");
    mail_.Headers().Add("\tMessage-ID: <x@y>");
    mail_.WriteMessage();
    EXPECT_EQ(Count("\r\nDate: "), 1);
    EXPECT_EQ(Count("\r\nMessage-ID: <"), 1);
}

TEST_F(MessageTest, RecordFieldsAreHeldToTheirLimits)
{
    Attach(1, WriteFile("a.bin", "abc"), aeBase64);
    auto& r = *mail_.AttachmentInfo[1];
    r.Name = std::string(300, 'n');
    r.ContentType = "application/" + std::string(100, 't');
    r.Disposition = "inline" + std::string(40, 'd');
    r.Description = std::string(300, 'e');
    mail_.WriteMessage();
    // The shortened values are written back to the record, so the caller sees what was sent. The
    // limits are 255, 80, 30 and 255 characters; of the content type 12 + 68 remain.
    EXPECT_EQ(r.Name, std::string(255, 'n'));
    EXPECT_EQ(r.ContentType, ("application/" + std::string(100, 't')).substr(0, 80));
    EXPECT_EQ(r.Disposition, ("inline" + std::string(40, 'd')).substr(0, 30));
    EXPECT_EQ(r.Description, std::string(255, 'e'));
    EXPECT_THAT(Body(), HasSubstr(" name=\"" + std::string(255, 'n') + "\"\r\n"));
    EXPECT_THAT(Body(), HasSubstr("\r\nContent-Description: " + std::string(255, 'e') + "\r\n"));
}

TEST_F(MessageTest, QuotesAndBackslashesInFileNamesAreEscaped)
{
    Attach(1, WriteFile("a\"b.txt", "abc"), aeBase64);
    // Both the quote and the backslash get a backslash before them. Left as it is, the quote would
    // end the parameter early. The filename taken from the path is treated the same way.
    mail_.AttachmentInfo[1]->Name = "x\\y\".bin";
    mail_.WriteMessage();
    EXPECT_THAT(Body(), HasSubstr("; name=\"x\\\\y\\\".bin\"\r\n"));
    EXPECT_THAT(Body(), HasSubstr("; filename=\"a\\\"b.txt\"\r\n"));
}

TEST_F(MessageTest, NamesWithSpecialsGoOutQuotedAndPlainNamesAsTheyAre)
{
    mail_.FROM_Name = "Boss <boss@corp>, x";
    mail_.ListTo().Add("b@y|Evil <evil@z>, Bob");
    mail_.ListTo().Add("c@y|Plain Name");
    mail_.Listcc().Add("d@y|J\xF6rg <j@x>");
    mail_.WriteMessage();
    // The name with an 8-bit letter is not quoted: its brackets and "@" are escaped inside the
    // encoded word, since a quoted string would not be decoded.
    EXPECT_THAT(HeaderBlock(),
                ::testing::IsSupersetOf({"From: \"Boss <boss@corp>, x\" <ann@example.org>",
                                         "To: \"Evil <evil@z>, Bob\" <b@y>, Plain Name <c@y>",
                                         "cc: =?ISO-8859-1?Q?J=F6rg_=3Cj=40x=3E?= <d@y>"}));
}

TEST_F(MailTest, StartSendRefusesAnAddressThatWouldChangeACommand)
{
    const std::vector<std::pair<std::string, std::function<void(Skrivo&)>>> cases = {
        {"sender with parameters", [](Skrivo& m) { m.FROM_Address = "s@x.test> RET=HDRS ENVID=inj"; }},
        {"first recipient with a bracket", [](Skrivo& m) { m.TO_Address = "<a@b>"; }},
        {"list entry with a zero byte", [](Skrivo& m) { m.Listcc().Add(std::string("c@d\0x|Name", 10)); }},
        {"bcc entry with a tab", [](Skrivo& m) { m.ListBcc().Add("e@f\tx"); }},
        {"address over 254 octets", [](Skrivo& m) { m.ListTo().Add(std::string(255, 'a') + "|Long"); }},
    };
    for (const auto& [label, setUp] : cases) {
        SCOPED_TRACE(label);
        // A component of its own for each case, so that errors, events and addresses do not carry
        // over to the next.
        TestMail mail;
        std::vector<std::pair<SkrivoError, std::string>> errors;
        std::vector<SkrivoInfo> infos;
        mail.OnMailError = [&](TObject*, SkrivoError e, const std::string& t) { errors.emplace_back(e, t); };
        mail.OnMailInfo = [&](TObject*, SkrivoInfo i, const std::string&) { infos.push_back(i); };
        mail.SetSMTP_Server("mail.example.org");
        mail.FROM_Address = "ann@example.org";
        // Sender and this recipient are valid and setUp runs after them, so the error can only
        // come from the address the case puts in.
        mail.ListTo().Add("ok@example.org");
        setUp(mail);
        mail.SetAction(TMailAction::Send_Mail);
        // The comparison with the whole list also shows that the error is reported once.
        EXPECT_EQ(errors, (std::vector<std::pair<SkrivoError, std::string>>{
                              {skErrInvalidAddress, "Invalid address specified"}}));
        // No lookup started, nothing sent.
        EXPECT_THAT(infos, Not(::testing::Contains(skResolvingAddress)));
        EXPECT_EQ(Wire(), "");
        // The addresses are checked before Winsock is started, so a refusal leaves nothing to shut
        // down.
        EXPECT_FALSE(mail.GetWinsockStarted());
    }
}


TEST_F(MessageTest, TheBodyIsTakenAtItsOwnStepAfterTheFeed)
{
    // A feed handler may still change the text.
    int calls = 0;
    mail_.OnFeedData = [&](TObject*, std::string& data) {
        // Only the first call adds and supplies something. The second leaves data empty and ends
        // the feed; adding on each call would let the feed run on.
        if (++calls == 1) {
            mail_.MailText().Add("added by the feed");
            data = "fed\r\n";
        }
    };
    mail_.MailText().Add("given");
    mail_.WriteMessage();
    EXPECT_EQ(Body(), "fed\r\ngiven\r\nadded by the feed\r\n");
    // The size is reported after the feed: 7 + 19 = 26 includes the line added by the handler. The
    // count for the body starts again at zero, so the 5 fed bytes are not in it.
    EXPECT_THAT(Events(), ElementsAre(InfoEvent{skSendingMessage, "5"}, InfoEvent{skMessageSize, "26"},
                                      InfoEvent{skSendingMessage, "26"}));
}

} // namespace
