#include "cli/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace {

// Everything written to the stream so far.
std::string Written(std::FILE* f)
{
    std::fflush(f);
    long size = std::ftell(f);
    std::string s(static_cast<std::size_t>(size), '\0');
    std::rewind(f);
    std::size_t n = std::fread(s.data(), 1, s.size(), f);
    s.resize(n);
    std::fseek(f, 0, SEEK_END);
    return s;
}

struct File {
    std::FILE* f = std::tmpfile();
    ~File() { std::fclose(f); }
};

TEST(Progress, ByteEventsDrawOnlyWhenTheIntervalHasPassed)
{
    File out;
    Progress p(false, true, out.f);
    p.Step(skMessageSize, "2048");
    EXPECT_EQ(Written(out.f), "\r\033[Kskrivo-send: sending text: 0 bytes of 2.0 KiB (0%)");

    // Inside the interval a byte event only tests a flag.
    for (int i = 1; i <= 1000; ++i)
        p.Bytes("1024");
    p.Tick();
    EXPECT_EQ(Written(out.f), "\r\033[Kskrivo-send: sending text: 0 bytes of 2.0 KiB (0%)");

    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    p.Tick();  // marks a redraw due; nothing new to show yet
    p.Bytes("1024");
    p.Bytes("2048");  // drawn at the next due tick only
    EXPECT_EQ(Written(out.f), "\r\033[Kskrivo-send: sending text: 0 bytes of 2.0 KiB (0%)"
                              "\r\033[Kskrivo-send: sending text: 1.0 KiB of 2.0 KiB (50%)");

    // A permanent line first clears the status line.
    p.Warning("recipient refused: x@test");
    EXPECT_EQ(Written(out.f).substr(Written(out.f).rfind("(50%)")),
              "(50%)\r\033[Kskrivo-send: warning: recipient refused: x@test\n");
}

TEST(Progress, LogModePrintsChangedLinesAndQuietOnlyWarnings)
{
    File log;
    Progress p(false, false, log.f);
    p.SetMessageCount(2);
    p.BeginMessage(1);
    p.Step(skServerConnected, "127.0.0.1");
    p.Step(skRecipient, "a@test");  // within the interval: waits for a tick
    p.Result("2 messages accepted by h:25");
    EXPECT_EQ(Written(log.f), "skrivo-send: [1/2] connected to 127.0.0.1\n"
                              "skrivo-send: 2 messages accepted by h:25\n");

    File quiet;
    Progress q(true, false, quiet.f);
    q.Step(skServerConnected, "127.0.0.1");
    q.Result("message accepted by h:25");
    q.Warning("recipient refused: b@test");
    q.Error("Connection Refused");
    EXPECT_EQ(Written(quiet.f), "skrivo-send: warning: recipient refused: b@test\n"
                                "skrivo-send: Connection Refused\n");
}

TEST(Progress, TheLastLineAboutAnItemShowsWhatReallyWentOut)
{
    File log;
    Progress p(false, false, log.f);
    p.Step(skMessageSize, "14");
    p.Bytes("14"); // within the interval: not drawn by itself
    p.Accepted(1);
    p.Result("message accepted by h:25");
    EXPECT_EQ(Written(log.f), "skrivo-send: sending text: 0 bytes of 14 bytes (0%)\n"
                              "skrivo-send: sending text: 14 bytes of 14 bytes (100%)\n"
                              "skrivo-send: message accepted by h:25\n");

    // A send that fails part way shows how far it came before the error.
    File failed;
    Progress q(false, false, failed.f);
    q.Step(skAttachmentName, "/tmp/a.bin");
    q.Step(skAttachmentSize, "4000");
    q.Bytes("570");
    q.Error("Connection reset by remote side");
    EXPECT_EQ(Written(failed.f), "skrivo-send: sending a.bin\n"
                                 "skrivo-send: sending a.bin: 570 bytes of 3.9 KiB (14%)\n"
                                 "skrivo-send: Connection reset by remote side\n");

    // A count not yet drawn belongs to its own file, never to the next.
    File next;
    Progress r(false, false, next.f);
    r.Step(skAttachmentName, "/tmp/a.bin");
    r.Step(skAttachmentSize, "4000");
    r.Bytes("570");
    r.Step(skAttachmentName, "/tmp/b.bin");
    r.Step(skAttachmentSize, "100");
    r.Error("Connection reset by remote side");
    EXPECT_EQ(Written(next.f).find("570"), std::string::npos) << Written(next.f);
}

TEST(Progress, FormatBytes)
{
    EXPECT_EQ(Progress::FormatBytes(0), "0 bytes");
    EXPECT_EQ(Progress::FormatBytes(1023), "1023 bytes");
    EXPECT_EQ(Progress::FormatBytes(1536), "1.5 KiB");
    EXPECT_EQ(Progress::FormatBytes(100LL << 20), "100.0 MiB");
    EXPECT_EQ(Progress::FormatBytes(3LL << 30), "3.0 GiB");
}

} // namespace
