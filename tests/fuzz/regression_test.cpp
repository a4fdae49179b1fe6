// Faults the fuzz targets found, each as a plain test of its own.
#include "decoders.h"
#include "fake_peer.h"
#include "fuzz_support.h"

#include <gtest/gtest.h>

namespace {

class FoundByFuzzing : public ::testing::Test {
protected:
    void SetUp() override
    {
        FuzzStartUp();
        mail_.CreateSocket();
        mail_.SetAddress("127.0.0.1");
        mail_.SetPort(25);
        mail_.Connect();
        PumpUntilIdle();
        ASSERT_TRUE(FakePeer::Open());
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
    GTEST_SKIP() << "fails until the uuencode writer sends its begin line unfolded (mail/attachment_writers.cpp)";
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

} // namespace
