// Faults the fuzz targets found, each as a plain test of its own.
#include "decoders.h"
#include "fake_peer.h"
#include "fuzz_support.h"
#include "known_faults.h"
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
        mail_.InData = true;
        mail_.DataFilter.Reset();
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

    const std::string stored = fuzzdec::Unstuff(FakePeer::Sent());
    const std::vector<std::string> body = fuzzdec::Lines(stored.substr(stored.find("\r\n\r\n") + 4));
    EXPECT_EQ(body, (std::vector<std::string>{std::string(61, '='), "begin 666 " + part.Name, "#86)C", "", "end"}));
}

// part_writers: a text line of 998 characters or more that begins with "."
// went out as a piece of 998 behind the doubled dot, 999 on the wire.
TEST_F(FoundByFuzzing, TextPiecesKeepToSmtpsLimitWithTheDoubledDot)
{
    if (!known_faults::kTextPiecesCountTheDot)
        GTEST_SKIP() << "known fault, not mended yet: known_faults::kTextPiecesCountTheDot";
    TAttachmentInfo part;
    part.Path = FuzzFile("dots.txt");
    part.ContentType = "text/plain";
    part.Disposition = "attachment";
    const std::string text = "." + std::string(1500, 'a') + "\r\n";
    WriteFuzzFile(part.Path, text);
    ASSERT_TRUE(mail_.WriteTextPart(part));
    for (const std::string& line : fuzzdec::Lines(FakePeer::Sent()))
        EXPECT_LE(line.size(), 998u) << line.substr(0, 20);
}

// header_words: folding left a header line without a colon as it was, and
// broke a line without blanks at 998 characters into continuations of 999
// (the blank in front and 998 more): both passed SMTP's limit of 998.
TEST(FoundByFuzzingFold, FoldedLinesKeepToSmtpsLimit)
{
    for (const std::string& line : {"X-Data:" + std::string(3000, 'a'), "X-No-Colon-" + std::string(1200, 'a')}) {
        for (const std::string& folded : fuzzdec::Lines(mailwriter::FoldHeaderLine(line)))
            EXPECT_LE(folded.size(), 998u) << line.substr(0, 12);
    }
}

// header_words: a line whose first colon comes after 998 characters is not
// broken before it.
TEST(FoundByFuzzingFold, LineWithItsColonPastTheLimitKeepsToIt)
{
    if (!known_faults::kFoldedLinesWithinLimit)
        GTEST_SKIP() << "known fault, not mended yet: known_faults::kFoldedLinesWithinLimit";
    const std::string line = std::string(1200, 'X') + ": value";
    for (const std::string& folded : fuzzdec::Lines(mailwriter::FoldHeaderLine(line)))
        EXPECT_LE(folded.size(), 998u);
}

// header_words: a Subject of 988 or 989 characters without blanks gets its
// two trailing blanks past the hard limit, and the break there left a
// continuation line of blanks only.
TEST(FoundByFuzzingFold, NoContinuationLineOfBlanksOnly)
{
    if (!known_faults::kFoldNeverLeavesBlankLine)
        GTEST_SKIP() << "known fault, not mended yet: known_faults::kFoldNeverLeavesBlankLine";
    for (std::size_t n : {988u, 989u}) {
        const std::string line = Skrivo::EncodeHeaderLine("Subject: " + std::string(n, 'x'));
        const std::vector<std::string> lines = fuzzdec::Lines(mailwriter::FoldHeaderLine(line));
        for (std::size_t k = 1; k < lines.size(); ++k)
            EXPECT_NE(lines[k].find_first_not_of(' '), std::string::npos) << n << " characters, line " << k;
    }
}

// reply_stream: on a kept-open connection, after the message was accepted
// and OnDone had run, a positive line from the server was taken as the
// acceptance of another message.
TEST(FoundByFuzzingDialogue, LineWhileKeptOpenAndIdleAcceptsNothing)
{
    if (!known_faults::kIdleLineIsNoAcceptance)
        GTEST_SKIP() << "known fault, not mended yet: known_faults::kIdleLineIsNoAcceptance";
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
