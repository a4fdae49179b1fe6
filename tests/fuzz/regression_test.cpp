// Faults the fuzz targets found, each as a plain test of its own.
#include "decoders.h"
#include "fake_peer.h"
#include "fuzz_support.h"
#include "mail/writer_support.h"

#include <gtest/gtest.h>

namespace {

class FoundByFuzzing : public ::testing::Test {
protected:
    void SetUp() override
    {
        FuzzStartUp();
        ASSERT_TRUE(ConnectToPeer(mail_));
        mail_.Boundary = "==boundary==";
        mail_.StartDataPhase();
    }

    FakePeer peer_;
    FuzzMail mail_;
};

// part_writers: the "begin" line of a uuencoded part went through header
// folding, so a long name holding ": " was broken over two lines and the
// second landed among the data lines, where a decoder reads it as data (a
// blank first character is a line of length 0, the end of the data).
TEST_F(FoundByFuzzing, UuencodeBeginLineIsNeverFolded)
{
    TAttachmentInfo part;
    part.Name = "Minutes: meeting of the board of directors, second quarter 2026.txt";
    part.Path = FuzzFile("minutes.txt");
    part.Disposition = "attachment";
    WriteFuzzFile(part.Path, "abc");
    ASSERT_TRUE(mail_.WriteUUEncodedPart(part));

    const std::string stored = Unstuff(FakePeer::Sent());
    const std::vector<std::string> body = WireLines(stored.substr(stored.find("\r\n\r\n") + 4));
    EXPECT_EQ(body, (std::vector<std::string>{std::string(61, '='), "begin 644 " + part.Name, "#86)C", "`", "end", ""}));
}

// part_writers: a text line of 998 characters or more that begins with "."
// went out as a piece of 998 behind the doubled dot, 999 on the wire.
TEST_F(FoundByFuzzing, TextPiecesKeepToSmtpsLimitWithTheDoubledDot)
{
    TAttachmentInfo part;
    part.Path = FuzzFile("dots.txt");
    part.ContentType = "text/plain";
    part.Disposition = "attachment";
    const std::string text = "." + std::string(1500, 'a') + "\r\n";
    WriteFuzzFile(part.Path, text);
    ASSERT_TRUE(mail_.WriteTextPart(part));
    for (const std::string& line : WireLines(FakePeer::Sent()))
        EXPECT_LE(line.size(), 998u) << line.substr(0, 20);
}

// header_words: folding left a header line without a colon as it was, and
// broke a line without blanks at 998 characters into continuations of 999
// (the blank in front and 998 more): both passed SMTP's limit of 998.
TEST(FoundByFuzzingFold, FoldedLinesKeepToSmtpsLimit)
{
    for (const std::string& line : {"X-Data:" + std::string(3000, 'a'), "X-No-Colon-" + std::string(1200, 'a')}) {
        for (const std::string& folded : WireLines(mailwriter::FoldHeaderLine(line)))
            EXPECT_LE(folded.size(), 998u) << line.substr(0, 12);
    }
}

// header_words: a line whose first colon comes after 998 characters is not
// broken before it.
TEST(FoundByFuzzingFold, LineWithItsColonPastTheLimitKeepsToIt)
{
    const std::string line = std::string(1200, 'X') + ": value";
    for (const std::string& folded : WireLines(mailwriter::FoldHeaderLine(line)))
        EXPECT_LE(folded.size(), 998u);
}

// header_words: a Subject of 988 or 989 characters without blanks gets its
// two trailing blanks past the hard limit, and the break there left a
// continuation line of blanks only.
TEST(FoundByFuzzingFold, NoContinuationLineOfBlanksOnly)
{
    for (std::size_t n : {988u, 989u}) {
        const std::string line = mailwriter::EncodeHeaderLine("Subject: " + std::string(n, 'x'));
        const std::vector<std::string> lines = WireLines(mailwriter::FoldHeaderLine(line));
        for (std::size_t k = 1; k < lines.size(); ++k)
            EXPECT_NE(lines[k].find_first_not_of(' '), std::string::npos) << n << " characters, line " << k;
    }
}

// header_words: the hard break was only looked for after the colon, so a
// line whose first colon lies past 998 characters went out whole up to it.
TEST(FoundByFuzzingFold, ColonPastTheLimitStillBreaksAtIt)
{
    const std::string line = std::string(1100, 'a') + ": " + std::string(10, 'b');
    const std::vector<std::string> lines = WireLines(mailwriter::FoldHeaderLine(line));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], line.substr(0, 998));
    EXPECT_EQ(lines[1], " " + line.substr(998));
}

// header_words: with blanks only after the last non-blank of a line at the
// hard limit, the break went before that non-blank even when it was the
// colon (the field name alone on its line) or when the blanks behind it were
// too many for one line (a continuation of blanks only again). Blanks that
// fit nowhere (a line of blanks only among them) are left off the end;
// nothing else is.
TEST(FoundByFuzzingFold, LongRunOfTrailingBlanksMakesNoBlankLine)
{
    struct Case {
        std::string line;
        std::size_t kept; // characters of the line the folded lines give back
    };
    const std::vector<Case> cases = {
        {mailwriter::EncodeHeaderLine("Subject: " + std::string(999, ' ')), 998},
        {mailwriter::EncodeHeaderLine("Subject: x" + std::string(998, ' ')), 998},
        {"X-Tail:" + std::string(990, 'a') + std::string(1500, ' '), 998},
        {"X-Tail:" + std::string(990, 'a') + std::string(5, ' '), 1002},
        {std::string(1000, ' '), 998},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = WireLines(mailwriter::FoldHeaderLine(c.line));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].compare(0, 8, c.line, 0, 8), 0) << lines[0].substr(0, 20);
        std::string unfolded = lines[0];
        for (std::size_t k = 0; k < lines.size(); ++k) {
            EXPECT_LE(lines[k].size(), 998u) << c.line.size() << " characters, line " << k;
            if (k == 0)
                continue;
            EXPECT_NE(lines[k].find_first_not_of(' '), std::string::npos) << c.line.size() << " characters, line " << k;
            unfolded += lines[k].substr(1);
        }
        EXPECT_EQ(unfolded, c.line.substr(0, c.kept)) << c.line.size() << " characters";
    }
}

// header_words: a run of blanks of a thousand or more inside a line, behind
// a fold or a hard break, made a continuation line of blanks only. Such a
// run goes out as one blank. Found by fuzz_header_words with 1601 blanks,
// byte A0 and 500 blanks.
TEST(FoundByFuzzingFold, LongRunOfBlanksInsideTheLineMakesNoBlankLine)
{
    const std::string afterFold = "Subject: a" + std::string(2000, ' ') + "b";
    EXPECT_EQ(WireLines(mailwriter::FoldHeaderLine(afterFold)), (std::vector<std::string>{"Subject: a", " b"}));
    const std::string afterBreak = "X-Run:" + std::string(992, 'a') + std::string(1500, ' ') + "b";
    EXPECT_EQ(WireLines(mailwriter::FoldHeaderLine(afterBreak)),
              (std::vector<std::string>{afterBreak.substr(0, 998), " b"}));
    // One non-blank among blanks, in a line without a colon: the break before
    // it would leave its line blank, so the blanks behind it are left off.
    const std::string blanks = std::string(1601, ' ') + "\xA0" + std::string(500, ' ');
    EXPECT_EQ(WireLines(mailwriter::FoldHeaderLine(blanks)),
              (std::vector<std::string>{blanks.substr(0, 998), " " + blanks.substr(998, 997)}));
}

// reply_stream: on a kept-open connection, after the message was accepted
// and OnDone had run, a positive line from the server was taken as the
// acceptance of another message.
TEST(FoundByFuzzingDialogue, LineWhileKeptOpenAndIdleAcceptsNothing)
{
    FuzzStartUp();
    FakePeer peer;
    FuzzMail mail;
    int accepted = 0, done = 0;
    mail.OnMailInfo = [&](TObject*, SkrivoInfo info, const std::string&) { accepted += info == skMessageAccepted; };
    mail.OnDone = [&](TObject*) { ++done; };
    mail.SetSMTP_Server("127.0.0.1");
    mail.FROM_Address = "from@example.test";
    mail.TO_Address = "to@example.test";
    mail.MailText().Add("Hello");
    mail.KeepConnectionOpen = true;
    mail.SetAction(TMailAction::Send_Mail);
    PumpUntilIdle();
    for (const char* reply : {"220 ready\r\n", "250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "354 go on\r\n",
                              "250 queued\r\n"}) {
        ASSERT_TRUE(FakePeer::Deliver(reply));
        PumpUntilIdle();
    }
    ASSERT_EQ(accepted, 1);
    ASSERT_EQ(done, 1);
    ASSERT_TRUE(FakePeer::Open());

    ASSERT_TRUE(FakePeer::Deliver("250 nothing was asked\r\n"));
    PumpUntilIdle();
    EXPECT_EQ(accepted, 1);
    EXPECT_LE(done, 2);
}

} // namespace
