// skrivo-send with input that tries to say more than the user wrote, or
// that would never end: each message is read back from a real SMTP server
// (aiosmtpd) as a mail program reads it.
#include "loopback.h"
#include "send_support.h"
#include "smtp_fixture.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> To(const SmtpServer& server, std::vector<std::string> args)
{
    std::vector<std::string> all = {"--server", "127.0.0.1", "--port", server.portText(), "--from", "me@test",
                                    "--quiet"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The header line ends with the two blanks the component adds.
std::string TrimEnd(std::string s)
{
    // Only blanks go; a tab or line end would stay and make a comparison fail. The test for empty
    // comes first because back() on an empty string is undefined.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The names hold what has a meaning in an address header: commas, angle brackets, quotes and a
// backslash. Written without quoting, "Evil <evil@z>, Bob" would read back as further addresses.
TEST(HostileInput, DisplayNamesCannotAddAddresses)
{
    SmtpServer server;
    ChildResult r = Send(To(server, {"--from-name", "Boss <boss@corp>, x", "--to", "b@y.test|Evil <evil@z>, Bob",
                                     "--to", "plain@y.test|Plain Name", "--cc",
                                     "c@y.test|J\xC3\xB6rg \"Q\" <j@x>, \\ z", "--bcc", "hidden@y.test"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(server.MessageCount(), 1);
    // The envelope is checked apart from the headers: the four addresses typed before "|" or
    // alone, in the order To, Cc, Bcc. Neither evil@z nor j@x, which stand inside names, may show
    // up as a recipient.
    EXPECT_EQ(Strings(server.Message(1)["rcpt_tos"]),
              (std::vector<std::string>{"b@y.test", "plain@y.test", "c@y.test", "hidden@y.test"}));
    const QJsonObject m = ReadAsReader(server.Raw(1));
    EXPECT_EQ(Strings(m["defects"]), std::vector<std::string>{});
    EXPECT_EQ(Addresses(m["from"]), (Pairs{{"Boss <boss@corp>, x", "me@test"}}));
    EXPECT_EQ(Addresses(m["to"]), (Pairs{{"Evil <evil@z>, Bob", "b@y.test"}, {"Plain Name", "plain@y.test"}}));
    EXPECT_EQ(Addresses(m["cc"]), (Pairs{{"J\xC3\xB6rg \"Q\" <j@x>, \\ z", "c@y.test"}}));
    // A plain name keeps its form.
    EXPECT_NE(server.Raw(1).find(", Plain Name <plain@y.test>\r\n"), std::string::npos);
}

TEST(HostileInput, AddressesThatWouldAddCommandParametersAreRefusedBeforeConnecting)
{
    // Nothing accepts while the cases run, but a connection made by one of them would still be
    // waiting, so the single accept at the end covers all four.
    LoopbackListener listener;
    // No --from here: each case brings its own, so that the first can put the bad address there.
    const std::vector<std::string> base = {"--server", "127.0.0.1", "--port", std::to_string(listener.port())};
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--from", "s@x.test> RET=HDRS ENVID=inj", "--to", "a@test"}, "--from"},
        {{"--from", "s@x.test", "--to", "a@test> NOTIFY=NEVER|A"}, "--to"},
        {{"--from", "s@x.test", "--to", "a@test", "--cc", "<c@test>"}, "--cc"},
        {{"--from", "s@x.test", "--to", "a@test", "--bcc", std::string(250, 'b') + "@test"}, "--bcc"},
    };
    for (const auto& [args, option] : cases) {
        SCOPED_TRACE(option);
        std::vector<std::string> all = base;
        all.insert(all.end(), args.begin(), args.end());
        ChildResult r = Send(all);
        EXPECT_EQ(r.exitCode, 2);
        // rfind with position 0 looks only at the start, so 0 means that the error begins with
        // this text. What follows the opening quote is not compared.
        EXPECT_EQ(r.err.rfind("skrivo-send: " + option + ": not an address: '", 0), 0u) << r.err;
    }
    EXPECT_EQ(listener.accept(0), -1) << "a refused address must not connect";
}

TEST(HostileInput, CommandsAreNeverCut)
{
    // The longest address the limit lets through: its RCPT TO line is
    // longer than the old cut of 253.
    const std::string longest = std::string(64, 'l') + "@" + std::string(184, 'd') + ".test";
    // 64 + 1 + 184 + 5 = 254. With "RCPT TO:<" and ">" around it the command has 264 characters,
    // which is past 253; a shorter address might not reach the case under test.
    ASSERT_EQ(longest.size(), 254u);
    SmtpServer server;
    ChildResult r = Send(To(server, {"--to", longest + "|Far Away"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(server.MessageCount(), 1);
    EXPECT_EQ(Strings(server.Message(1)["rcpt_tos"]), std::vector<std::string>{longest});
    EXPECT_EQ(Addresses(ReadAsReader(server.Raw(1))["to"]), (Pairs{{"Far Away", longest}}));
}

TEST(HostileInput, LongSubjectsArriveWholeWithNoLineOverTheLimit)
{
    // Each word carries the offset at which it starts: "word0 word6 word12 word19" and so on. A
    // piece lost, repeated or moved in folding therefore shows in the comparison.
    std::string words;
    while (words.size() < 300)
        words += "word" + std::to_string(words.size()) + " ";
    // The loop stops at 303 characters, after "word295 "; the cut to 300 leaves "word2" as the
    // last word.
    words.resize(300);
    std::string eightBit;
    // Each round adds 11 bytes, so 28 rounds give 308. The characters "=", "?", "_" and the blank
    // have a meaning of their own inside an encoded header word and must come back as themselves.
    // The literal is split before "e" because "e" would otherwise be read as part of the hex
    // escape.
    while (eightBit.size() < 300)
        eightBit += "Gr\xC3\xBC\xC3\x9F" "e=?_ ";
    // The last subject is plain ASCII until its final character, so a choice made from the
    // beginning of the text alone would miss that it needs encoding.
    const std::string cases[] = {words, std::string(300, 's'), eightBit, std::string(150, 'a') + "\xC3\xA9"};
    SmtpServer server;
    for (const std::string& subject : cases) {
        ChildResult r = Send(To(server, {"--to", "a@test|A", "--subject", subject}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    ASSERT_EQ(server.MessageCount(), 4);
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const QJsonObject m = ReadAsReader(server.Raw(n));
        EXPECT_EQ(Strings(m["defects"]), std::vector<std::string>{});
        // Messages count from 1 and the array from 0. Both sides are trimmed because the eight-bit
        // subject itself ends with a blank.
        EXPECT_EQ(TrimEnd(Str(m, "subject")), TrimEnd(cases[n - 1]));
        // 998 octets is the most a mail line may have, its CR LF not counted.
        EXPECT_LE(m["longest_line"].toInt(), 998);
    }
}

TEST(HostileInput, LongBodyLinesAndZeroBytesArriveExactly)
{
    TempDir files;
    // The line of 100000 characters is far over the 998 a mail line may have, so the body cannot
    // go out unencoded.
    std::string withZero = "first\n" + std::string(100000, 'x') + "\n";
    // The length is given because the constructor would otherwise stop at the zero byte: 6 + 1 + 5
    // + 1 = 13.
    withZero += std::string("before\0after\n", 13);
    // In SMTP a line with a single dot ends the message and a leading dot is taken off by the
    // receiver, so both kinds of line would suffer if dots were not doubled on the way.
    withZero += ".\n.end\nlast\n";
    WriteWholeFile(files.File("body.txt"), withZero);
    WriteWholeFile(files.File("dots.txt"), ".\n..\n" + std::string(998, 'y') + "\n");
    SmtpServer server;
    ChildResult r = Send(To(server, {"--to", "a@test", "--body", files.File("body.txt")}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Send(To(server, {"--to", "a@test", "--body", files.File("dots.txt")}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(server.MessageCount(), 2);

    // Gives the text as it should arrive, with "a\nb" becoming "a\r\nb". The input must have bare
    // LF ends, as a CR already there would be kept and followed by a second one. Zero bytes pass
    // through unchanged.
    auto crlf = [](const std::string& lf) {
        std::string out;
        for (char c : lf)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    const QJsonObject m = ReadAsReader(server.Raw(1));
    ASSERT_EQ(m["parts"].toArray().size(), 1);
    const QJsonObject text = m["parts"].toArray()[0].toObject();
    EXPECT_EQ(Str(text, "encoding"), "quoted-printable");
    EXPECT_EQ(Payload(text), crlf(withZero));
    EXPECT_LE(m["longest_line"].toInt(), 998);
    // A line of 998 octets goes out as it is.
    const QJsonObject dots = ReadAsReader(server.Raw(2))["parts"].toArray()[0].toObject();
    EXPECT_EQ(Str(dots, "encoding"), "");
    EXPECT_EQ(Payload(dots), crlf(".\n..\n" + std::string(998, 'y') + "\n"));
}

TEST(HostileInput, AttachmentsComeBackByteForByte)
{
    TempDir files;
    // The lone dot is there for the same reason as in the body test, and the bare LF ends must
    // survive a protocol whose own lines end in CR LF.
    const std::string script = "#!/bin/sh\necho \"one\"\n.\nexit 0\n";
    const std::string dos = "line one\r\nline two\r\n";
    // The missing line end matters: a sender that works line by line could easily add one.
    const std::string open = "no line end at the end";
    // a, zero, b, CR and LF make the 5 bytes; without the length only "a" would be stored.
    const std::string nul = std::string("a\0b\r\n", 5);
    WriteWholeFile(files.File("run.sh"), script);
    WriteWholeFile(files.File("dos.txt"), dos);
    WriteWholeFile(files.File("open.txt"), open);
    WriteWholeFile(files.File("nul.txt"), nul);
    WriteWholeFile(files.File("say \"hi\".txt"), "quoted name");
    SmtpServer server;
    // The order of the --attach options is the order of the parts that `want` expects. The last
    // one has no encoding suffix and so goes as base64.
    ChildResult r = Send(To(server, {"--to", "a@test|A", "--attach", files.File("run.sh") + ":auto", "--attach",
                                     files.File("dos.txt") + ":auto", "--attach", files.File("open.txt") + ":text",
                                     "--attach", files.File("nul.txt") + ":text", "--attach",
                                     files.File("say \"hi\".txt")}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(server.MessageCount(), 1);
    const QJsonObject m = ReadAsReader(server.Raw(1));
    EXPECT_EQ(Strings(m["defects"]), std::vector<std::string>{});
    const QJsonArray parts = m["parts"].toArray();
    ASSERT_EQ(parts.size(), 5);
    const std::pair<const char*, std::string> want[] = {
        {"run.sh", script}, {"dos.txt", dos}, {"open.txt", open}, {"nul.txt", nul}, {"say \"hi\".txt", "quoted name"}};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(want[k].first);
        const QJsonObject p = parts[k].toObject();
        EXPECT_EQ(Str(p, "filename"), want[k].first);
        EXPECT_EQ(Str(p, "name"), want[k].first);
        EXPECT_EQ(Payload(p), want[k].second);
    }
    // The script is not sent as text, which would change its line ends.
    EXPECT_EQ(Str(parts[0].toObject(), "encoding"), "Quoted-Printable");
    // With CR LF ends already, the text needs no encoding even under "auto". For nul.txt the
    // command line asks for text, but the zero byte makes it Quoted-Printable. The comparison
    // heeds case: attachments say "Quoted-Printable", the body "quoted-printable".
    EXPECT_EQ(Str(parts[1].toObject(), "encoding"), "");
    EXPECT_EQ(Str(parts[3].toObject(), "encoding"), "Quoted-Printable");
}

TEST(HostileInput, InputsThatNeverEndOrBlockAreRefusedAtOnce)
{
    TempDir files;
    const std::string fifo = files.File("fifo");
    // Opening a FIFO to read waits for a writer, and none ever comes here, so a program that
    // opened it first would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    LoopbackListener listener;
    const std::vector<std::string> base = {"--server", "127.0.0.1", "--port", std::to_string(listener.port()),
                                           "--from", "me@test", "--to", "you@test"};
    // The error names the path without its encoding suffix, and the kind of file is refused
    // whatever the encoding. The body is held to a size and not to a kind of file, so /dev/zero
    // fails there with another message.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--attach", fifo}, "skrivo-send: --attach " + fifo + ": not a regular file"},
        {{"--attach", "/dev/zero:auto"}, "skrivo-send: --attach /dev/zero: not a regular file"},
        {{"--attach", "/dev/zero:text"}, "skrivo-send: --attach /dev/zero: not a regular file"},
        {{"--attach", "/dev/zero:quoted-printable"}, "skrivo-send: --attach /dev/zero: not a regular file"},
        {{"--attach", "/dev/zero:uuencode"}, "skrivo-send: --attach /dev/zero: not a regular file"},
        {{"--attach", "/dev/urandom"}, "skrivo-send: --attach /dev/urandom: not a regular file"},
        {{"--body", "/dev/zero"},
         "skrivo-send: --body /dev/zero: longer than 64 MiB, the limit for the body; send it with --attach"},
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(error);
        std::vector<std::string> all = base;
        all.insert(all.end(), args.begin(), args.end());
        ChildResult r = Send(all);
        EXPECT_FALSE(r.timedOut) << "an endless input was read on";
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), error);
    }
    // Standard input past the limit too.
    ChildResult r = Send([&] {
        // The arguments are built in place, and the second argument of Send is the standard input:
        // (64 << 20) + 1 = 67108865 bytes, one more than the limit.
        std::vector<std::string> all = base;
        all.insert(all.end(), {"--body", "-"});
        return all;
    }(), std::string((std::size_t{64} << 20) + 1, 'a'));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "skrivo-send: --body standard input: longer than 64 MiB, the limit for the body; send it with --attach");
    EXPECT_EQ(listener.accept(0), -1) << "a refused input must not connect";
}

} // namespace
