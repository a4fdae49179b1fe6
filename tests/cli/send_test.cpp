// skrivo-send as a user meets it: the program run as a process against a
// real SMTP server (aiosmtpd), and against scripted peers for the network
// faults a real server does not produce.
#include "loopback.h"
#include "send_support.h"
#include "smtp_fixture.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The component ends every "Name: value" header line with two blanks.
std::string Subject(const QJsonObject& m)
{
    std::string s = Str(m, "subject");
    // Every blank at the end goes, not just two, so a subject that itself ended in blanks would
    // compare equal without them. The empty test comes first because back() on an empty string is
    // undefined.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The payload without the line ends that close it: the writers end a
// quoted-printable or text part with a line break of their own.
std::string WithoutTrailingLineEnds(std::string s)
{
    // CR and LF are taken off in any mix and number, so "Bye\r\n\r\n" becomes "Bye". Blank lines
    // at the very end of a text are therefore not compared. Where the expected text has line ends
    // of its own, it goes through here too, so that both sides lose the same.
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// Decodes the "begin 644 NAME" ... "end" block of a uuencoded part.
std::string UUDecode(const std::string& text, std::string& name)
{
    std::string out;
    // Without a begin line the result is empty and `name` keeps what it held. Text before the
    // begin line is skipped.
    std::size_t begin = text.find("begin 644 ");
    if (begin == std::string::npos)
        return out;
    std::size_t eol = text.find("\r\n", begin);
    // 10 is the length of "begin 644 ". For "begin 644 uu.dat\r\n" at offset 0, eol is 16, and the
    // six characters from offset 10 are "uu.dat".
    name = text.substr(begin + 10, eol - begin - 10);
    for (std::size_t pos = eol + 2; pos < text.size();) {
        std::size_t end = text.find("\r\n", pos);
        std::string line = text.substr(pos, end - pos);
        // When the last line has no CR LF, `end` is npos and the line runs to the end of the text.
        // The position must then be set to the size by hand, since npos + 2 would wrap round to 1
        // and start over.
        pos = end == std::string::npos ? text.size() : end + 2;
        if (line.empty() || line == "end")
            break;
        // The first character of a line tells how many bytes the line holds: 'M' is 77, so 77 - 32
        // = 45. The mask lets a backquote (96) count as zero just like a blank, so a zero-length
        // line adds nothing and the loop goes on to "end".
        int n = (line[0] - 32) & 63;
        std::string bytes;
        // Four characters give three bytes, starting after the count character. The test on i + 3
        // keeps v() from reading past a line that ends within a group, and the test on n stops
        // before any padding beyond the last group that is needed.
        for (std::size_t i = 1; i + 3 < line.size() && static_cast<int>(bytes.size()) < n; i += 4) {
            // The six-bit value of the character k places into the group. For "#0V%T" the values
            // are 16, 54, 5 and 52, which the three lines below put together as 67, 97 and 116,
            // the text "Cat".
            auto v = [&](std::size_t k) { return (line[i + k] - 32) & 63; };
            bytes += static_cast<char>((v(0) << 2) | (v(1) >> 4));
            bytes += static_cast<char>(((v(1) & 15) << 4) | (v(2) >> 2));
            bytes += static_cast<char>(((v(2) & 3) << 6) | v(3));
        }
        // The groups give bytes in threes, so up to two of them may be padding, which the count
        // cuts off. The 1801 bytes of the test are 600 groups and one byte more, so this cut is
        // exercised.
        out += bytes.substr(0, static_cast<std::size_t>(n));
    }
    return out;
}

// Test data that is the same on every run: bytes 0 to 255 once each in order, then pseudo-random
// ones. 256 bytes or more thus hold every byte value, NUL, CR, LF, '=' and '.' among them. A
// shorter result is a prefix of a longer one.
std::string BinaryBytes(std::size_t n)
{
    std::string s(n, '\0');
    unsigned x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps round by definition, which the generator relies on; a signed
        // type would overflow. It also steps during the first 256 bytes, where its value is not
        // used.
        x = x * 1103515245u + 12345u;
        // The byte is taken from bit 16 upwards because the low bits of such a generator repeat
        // after a short period.
        s[i] = static_cast<char>(i < 256 ? i : (x >> 16));
    }
    return s;
}

// Gives the first part of that name, or nullptr. The pointer goes into `parts`, so it holds only
// as long as that vector lives and is not changed. Callers check it with ASSERT_NE before they use
// it.
const QJsonObject* FindPart(const std::vector<QJsonObject>& parts, const std::string& name)
{
    for (const QJsonObject& p : parts)
        if (Str(p, "name") == name)
            return &p;
    return nullptr;
}

// One message carries a body and four attachments, each sent with a different transfer encoding,
// so the writers have to work side by side in one multipart message. The envelope, headers and
// parts are then checked from what the server stored.
TEST(SkrivoSend, DeliversBodyAttachmentsAndLatin1Texts)
{
    SmtpServer server;
    TempDir files;
    // The file is UTF-8 with bare LF line ends, while the test expects ISO-8859-1 and CR LF. The
    // line with a leading dot needs SMTP's dot doubling to arrive whole. The literal is split
    // before "e" because that letter is a hex digit and would become part of the \x9F escape.
    WriteWholeFile(files.File("letter.txt"), "Dear Ann,\nGr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.\n.a dot line\n\nBye\n");
    // 70001 is 3 * 23333 + 2, so the base64 text has to end in a padded group.
    const std::string binary = BinaryBytes(70001);
    // This holds what quoted-printable must escape or keep apart: an equals sign, a byte above
    // 127, a control byte, a tab, and both a CR LF and a bare LF, followed by every byte value
    // once.
    const std::string qpData = "a=b \xE9\x01\r\nsecond line\tend\n" + BinaryBytes(300);
    const std::string text = "plain line one\r\nplain line two\r\n";
    const std::string uuData = BinaryBytes(1801);
    WriteWholeFile(files.File("data.bin"), binary);
    WriteWholeFile(files.File("qp.bin"), qpData);
    WriteWholeFile(files.File("plain.txt"), text);
    WriteWholeFile(files.File("uu.dat"), uuData);

    // An attachment is given as a path with an optional ":encoding" after it, and a recipient as
    // "address|name". data.bin has no encoding, so it shows the default, which is checked as
    // base64 below.
    ChildResult r = Send({"--server", "127.0.0.1", "--port", server.portText(), "--from", "me@test", "--from-name",
                          "J\xC3\xB6rg Test", "--to", "ann@test|Ann Example", "--cc", "cc@test", "--bcc",
                          "hidden@test", "--subject", "Gr\xC3\xBC\xC3\x9F" "e", "--body", files.File("letter.txt"),
                          "--attach", files.File("data.bin"), "--attach", files.File("qp.bin") + ":quoted-printable",
                          "--attach", files.File("plain.txt") + ":auto", "--attach", files.File("uu.dat") + ":uuencode",
                          "--header", "X-Skrivo-Test: yes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The success line goes to standard error. It is searched for, not compared whole, so other
    // lines there do not fail the test.
    EXPECT_NE(r.err.find("skrivo-send: message accepted by 127.0.0.1:" + server.portText() + "\n"),
              std::string::npos)
        << r.err;

    // This must be an ASSERT, since the checks that follow read message 1. Messages are numbered
    // from 1.
    ASSERT_EQ(server.MessageCount(), 1);
    QJsonObject m = server.Message(1);
    EXPECT_FALSE(m.contains("parse_error")) << Str(m, "parse_error");
    EXPECT_TRUE(m["defects"].toArray().isEmpty());
    EXPECT_EQ(Str(m, "mail_from"), "me@test");
    // These are the envelope recipients, in the order To, Cc, Bcc. The hidden one must be here or
    // it would get no mail.
    EXPECT_EQ(Strings(m["rcpt_tos"]), (std::vector<std::string>{"ann@test", "cc@test", "hidden@test"}));
    EXPECT_EQ(Subject(m), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(Str(m, "from"), "J\xC3\xB6rg Test <me@test>");
    EXPECT_EQ(Strings(m["to"]), (std::vector<std::string>{"Ann Example <ann@test>"}));
    EXPECT_EQ(Strings(m["cc"]), (std::vector<std::string>{"cc@test"}));
    std::string raw = server.Raw(1);
    // The Bcc address may stand in the envelope only. Anywhere in the message itself, the other
    // recipients could read it.
    EXPECT_EQ(raw.find("hidden@test"), std::string::npos);
    // The CR LF in front makes sure that the header begins a line and is not text inside another
    // header.
    EXPECT_NE(raw.find("\r\nX-Skrivo-Test: yes"), std::string::npos);

    std::vector<QJsonObject> parts;
    for (const QJsonValue& v : m["parts"].toArray())
        parts.push_back(v.toObject());
    // The body and four attachments. parts[0] is read as the body without a look at its name, so
    // the count has to be right first.
    ASSERT_EQ(parts.size(), 5u);
    // The body: ISO-8859-1 bytes, every line end CR LF, the dot line intact.
    EXPECT_EQ(WithoutTrailingLineEnds(server.Part(parts[0])),
              "Dear Ann,\r\nGr\xFC\xDF" "e aus K\xF6ln.\r\n.a dot line\r\n\r\nBye");

    // Each attachment named by its base name, its bytes never converted.
    const QJsonObject* b64 = FindPart(parts, "data.bin");
    ASSERT_NE(b64, nullptr);
    EXPECT_EQ(server.Part(*b64), binary);
    const QJsonObject* qp = FindPart(parts, "qp.bin");
    ASSERT_NE(qp, nullptr);
    // Both sides are trimmed, so line ends at the close of the payload are left out of the
    // comparison, while every CR LF and bare LF within it must match exactly.
    EXPECT_EQ(WithoutTrailingLineEnds(server.Part(*qp)), WithoutTrailingLineEnds(qpData));
    const QJsonObject* plain = FindPart(parts, "plain.txt");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(WithoutTrailingLineEnds(server.Part(*plain)), WithoutTrailingLineEnds(text));
    EXPECT_EQ(Str(*b64, "encoding"), "base64");
    EXPECT_EQ(Str(*qp, "encoding"), "Quoted-Printable");
    // auto picks the text writer for a 7-bit file: no transfer encoding.
    EXPECT_EQ(Str(*plain, "encoding"), "");
    // A uuencoded part is named after the file with its extension replaced by ".uue". The full
    // original name is found only on the begin line, which UUDecode hands back in uuName for the
    // last check.
    const QJsonObject* uu = FindPart(parts, "uu.uue");
    ASSERT_NE(uu, nullptr);
    std::string uuName;
    EXPECT_EQ(UUDecode(server.Part(*uu), uuName), uuData);
    EXPECT_EQ(uuName, "uu.dat");
}

// Here the message is judged by ReadAsReader, so what counts is how a mail program splits the
// address lists and which type and character set it sees for each attachment.
TEST(SkrivoSend, SeveralRecipientsPerOptionAndMediaTypesAsReadersExpect)
{
    SmtpServer server;
    TempDir files;
    // The length is given because the literal holds NUL bytes; without it the string would end at
    // the first one. Eight bytes of PNG signature, four of chunk length and four of "IHDR" make
    // 16.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + BinaryBytes(200);
    WriteWholeFile(files.File("notes.txt"), "plain ascii\n");
    WriteWholeFile(files.File("utf8.txt"), "Gr\xC3\xBC\xC3\x9F" "e\n");
    WriteWholeFile(files.File("latin1.txt"), "Gr\xFC\xDF" "e\n");
    WriteWholeFile(files.File("picture"), png);
    WriteWholeFile(files.File("empty"), "");
    WriteWholeFile(files.File("data.bin"), BinaryBytes(300));
    // The content is plain text and the name has no extension, so application/pdf can only come
    // from the type on the command line.
    WriteWholeFile(files.File("report"), "not really a PDF");

    // One --to option carries two recipients, and the comma inside the quoted name must not split
    // them into three. In "::application/pdf" the encoding between the colons is left empty and
    // only the media type is set.
    ChildResult r = Send({"--server", "127.0.0.1", "--port", server.portText(), "--from", "me@test", "--to",
                          "ann@test, \"Doe, Bob\" <bob@test>", "--cc", "Carol <carol@test>", "--attach",
                          files.File("notes.txt"), "--attach", files.File("utf8.txt"), "--attach",
                          files.File("latin1.txt"), "--attach", files.File("picture"), "--attach",
                          files.File("empty"), "--attach", files.File("data.bin"), "--attach",
                          files.File("report") + "::application/pdf", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(server.MessageCount(), 1);
    QJsonObject m = server.Message(1);
    EXPECT_EQ(Strings(m["rcpt_tos"]), (std::vector<std::string>{"ann@test", "bob@test", "carol@test"}));

    QJsonObject read = ReadAsReader(server.Raw(1));
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(Addresses(read["to"]), (Pairs{{"", "ann@test"}, {"Doe, Bob", "bob@test"}}));
    EXPECT_EQ(Addresses(read["cc"]), (Pairs{{"Carol", "carol@test"}}));

    struct Expected {
        const char* name;
        const char* type;
        const char* charset;
    };
    // The three .txt files have the same extension, so their character set has to come from their
    // bytes: ASCII alone, valid UTF-8, or high bytes that are not valid UTF-8. "picture" has no
    // extension, so its type has to come from its content. An empty charset means that the reader
    // found none.
    const Expected expected[] = {
        {"notes.txt", "text/plain", "us-ascii"},       {"utf8.txt", "text/plain", "utf-8"},
        {"latin1.txt", "text/plain", "iso-8859-1"},    {"picture", "image/png", ""},
        {"empty", "application/octet-stream", ""},     {"data.bin", "application/octet-stream", ""},
        {"report", "application/pdf", ""},
    };
    std::vector<QJsonObject> parts;
    for (const QJsonValue& v : read["parts"].toArray())
        parts.push_back(v.toObject());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const QJsonObject* part = FindPart(parts, e.name);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(Str(*part, "content_type"), e.type);
        EXPECT_EQ(Str(*part, "charset"), e.charset);
    }
    // FindPart is not checked for null here, because the loop above has already ended the test if
    // "picture" was missing.
    EXPECT_EQ(Payload(*FindPart(parts, "picture")), png);
}

// A text ISO-8859-1 cannot hold makes the whole message UTF-8; one it can
// hold goes as it always has (DeliversBodyAttachmentsAndLatin1Texts).
TEST(SkrivoSend, TextsBeyondLatin1GoAsUtf8)
{
    SmtpServer server;
    TempDir files;
    // The text mixes letters that ISO-8859-1 has, such as \xC3\xBC, with others it lacks, such as
    // the Polish ones and the euro sign \xE2\x82\xAC.
    const std::string body = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84\n"
                             "5 \xE2\x82\xAC, Gr\xC3\xBC\xC3\x9F" "e\n";
    WriteWholeFile(files.File("letter.txt"), body);
    // The sender's name, the recipient's name, the subject and the body each hold characters
    // outside ISO-8859-1. The X-Note value alone would fit into it, which makes it the test of
    // whether the choice covers the whole message.
    ChildResult r = Send({"--server", "127.0.0.1", "--port", server.portText(), "--from", "me@test", "--from-name",
                          "\xC5\x81ukasz", "--to", "\xCE\x9D\xCE\xAF\xCE\xBA\xCE\xB7 <nike@test>", "--subject",
                          "5 \xE2\x82\xAC", "--header", "X-Note: J\xC3\xB6rg", "--body", files.File("letter.txt"),
                          "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(server.MessageCount(), 1);
    QJsonObject m = ReadAsReader(server.Raw(1));
    EXPECT_EQ(Strings(m["defects"]), std::vector<std::string>{});
    EXPECT_EQ(Subject(m), "5 \xE2\x82\xAC");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(Addresses(m["from"]), (Pairs{{"\xC5\x81ukasz", "me@test"}}));
    EXPECT_EQ(Addresses(m["to"]), (Pairs{{"\xCE\x9D\xCE\xAF\xCE\xBA\xCE\xB7", "nike@test"}}));
    std::vector<QJsonObject> parts;
    for (const QJsonValue& v : m["parts"].toArray())
        parts.push_back(v.toObject());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(Str(parts[0], "charset"), "utf-8");
    // The expected body is the file with each LF turned into CR LF, so "a\nb" becomes "a\r\nb".
    // The file holds no CR of its own, so none is doubled.
    std::string crlf;
    for (char c : body)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(WithoutTrailingLineEnds(Payload(parts[0])), WithoutTrailingLineEnds(crlf));
    // The raw text is searched because a reader would show the same name whichever character set
    // the encoded word used.
    EXPECT_NE(server.Raw(1).find("X-Note: =?UTF-8?"), std::string::npos);
}

// With "-" the body is read from the second argument of Send. The input has a CR LF, a lone CR, a
// lone LF and a last line without an end, and must come out as four lines. Taking CR and LF as
// separate ends would put an empty line after "one".
TEST(SkrivoSend, BodyFromStandardInputSplitsEveryKindOfLineEnd)
{
    SmtpServer server;
    ChildResult r = Send({"--server", "127.0.0.1", "--port", server.portText(), "--from", "me@test", "--to",
                          "you@test", "--body", "-", "--quiet"},
                         "one\r\ntwo\rthree\nfour");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With --quiet a send that succeeds prints nothing at all.
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(server.MessageCount(), 1);
    QJsonArray parts = server.Message(1)["parts"].toArray();
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(WithoutTrailingLineEnds(server.Part(parts[0].toObject())), "one\r\ntwo\r\nthree\r\nfour");
}

TEST(SkrivoSend, RefusedRecipientIsWarnedAndTheOthersGetTheMessage)
{
    SmtpServer server({"--refuse-rcpt", "bad@test"});
    ChildResult r = Send({"--server", "127.0.0.1", "--port", server.portText(), "--from", "me@test", "--to",
                          "good@test", "--cc", "bad@test", "--bcc", "also@test", "--quiet"});
    // One refused recipient does not make the send fail as long as others are accepted.
    EXPECT_EQ(r.exitCode, 0);
    // --quiet leaves warnings on.
    EXPECT_EQ(r.err, "skrivo-send: warning: recipient refused: bad@test\n");
    ASSERT_EQ(server.MessageCount(), 1);
    // also@test comes after the refused address in the order of recipients, so the program must go
    // on after a refusal.
    EXPECT_EQ(Strings(server.Message(1)["rcpt_tos"]), (std::vector<std::string>{"good@test", "also@test"}));
}

TEST(SkrivoSend, RefusalThatEndsTheSendExits1)
{
    struct Case {
        const char* name;
        std::vector<std::string> serverFlags;
        const char* error;
    };
    // The server refuses at three different steps of the SMTP dialogue: at the recipients, at the
    // sender and after the message data. The first has a wording of its own; the other two show
    // the server's reply behind the same words.
    const Case cases[] = {
        {"every recipient refused", {"--refuse-rcpt", "bad@test"},
         "skrivo-send: All recipients refused: 550 5.1.1 <bad@test>: recipient refused\n"},
        {"MAIL FROM refused", {"--refuse-mail"}, "skrivo-send: Unexpected response: 550 5.7.1 sender refused\n"},
        {"message refused", {"--refuse-data"}, "skrivo-send: Unexpected response: 554 5.6.0 message refused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServer server(c.serverFlags);
        // bad@test is the only recipient, so refusing it leaves none. In the other two cases the
        // server has no orders against that address. /dev/null gives an empty body.
        ChildResult r = Send({"--server", "127.0.0.1", "--port", server.portText(), "--from", "me@test", "--to",
                              "bad@test", "--body", "/dev/null"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("accepted by"), std::string::npos) << r.err;
        EXPECT_EQ(server.MessageCount(), 0);
    }
}

TEST(SkrivoSend, RepeatSendsEveryMessageOverOneConnection)
{
    SmtpServer server;
    // Through a host name, so the lookup path runs too.
    ScopedHostsFile hosts("127.0.0.1 mail.test\n");
    // The server is named, not numbered, so the hosts file above must be in place before the
    // program starts and stay until it ends.
    ChildResult r = Send({"--server", "mail.test", "--port", server.portText(), "--from", "me@test", "--to",
                          "a@test|A", "--cc", "b@test", "--subject", "again", "--repeat", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("skrivo-send: 3 messages accepted by mail.test:" + server.portText() + "\n"),
              std::string::npos)
        << r.err;
    ASSERT_EQ(server.MessageCount(), 3);
    // Three messages and one connection show that the program did not connect anew for each. The
    // equal "peer" values below say the same for each message.
    EXPECT_EQ(server.Connections().size(), 1u);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        QJsonObject m = server.Message(n);
        EXPECT_EQ(m["peer"], server.Message(1)["peer"]);
        // Each send starts from the recipients as given, not from what the
        // last send left in the component's lists.
        EXPECT_EQ(Strings(m["rcpt_tos"]), (std::vector<std::string>{"a@test", "b@test"}));
        EXPECT_EQ(Strings(m["to"]), (std::vector<std::string>{"A <a@test>"}));
        EXPECT_EQ(Subject(m), "again");
    }
}

TEST(SkrivoSend, RepeatStopsAtTheFirstRefusedMessage)
{
    SmtpServer server({"--accept-only", "1"});
    ChildResult r = Send({"--server", "127.0.0.1", "--port", server.portText(), "--from", "me@test", "--to",
                          "a@test", "--repeat", "3", "--quiet"});
    EXPECT_EQ(r.exitCode, 1);
    // The whole of standard error is compared, so there is one refusal only: the third message is
    // not tried after the second was refused. The closing count says how far the run got, and
    // --quiet does not silence it.
    EXPECT_EQ(r.err, "skrivo-send: Unexpected response: 554 5.6.0 message refused\n"
                     "skrivo-send: 1 of 3 messages accepted\n");
    EXPECT_EQ(server.MessageCount(), 1);
}

// Scripted peers for the faults of a network: what the listener does once
// skrivo-send runs.
enum class Peer { None, Silent, CloseAfterGreeting, ResetAfterHelo };

TEST(SkrivoSend, NetworkFailuresExit3)
{
    struct Case {
        const char* name;
        std::string hosts;
        std::vector<std::string> args;  // --port is added for the listener
        Peer peer;
        const char* error;
    };
    const std::uint16_t unused = UnusedLoopbackPort();
    // Cases with Peer::None must carry whatever port they need in their own args. Two cases let
    // the lookup hang: one sets a limit for it, the other sets only --silence-timeout, which then
    // has to end the lookup as well.
    const Case cases[] = {
        {"connection refused", "", {"--server", "127.0.0.1", "--port", std::to_string(unused)}, Peer::None,
         "skrivo-send: Connection Refused\n"},
        {"name not found", "127.0.0.1 other.test\n", {"--server", "nowhere.test"}, Peer::None,
         "skrivo-send: Address resolution error\n"},
        {"lookup never answers", "hang slow.test\n", {"--server", "slow.test", "--lookup-timeout", "1"}, Peer::None,
         "skrivo-send: Connection timed out\n"},
        {"lookup never answers, no limit of its own", "hang slow.test\n",
         {"--server", "slow.test", "--silence-timeout", "1"}, Peer::None, "skrivo-send: Connection timed out\n"},
        {"server says nothing", "", {"--server", "127.0.0.1", "--silence-timeout", "1"}, Peer::Silent,
         "skrivo-send: Timed out waiting for the greeting (--silence-timeout); send cancelled\n"},
        {"server closes after its greeting", "", {"--server", "127.0.0.1"}, Peer::CloseAfterGreeting,
         "skrivo-send: Prematurely Disconnected\n"},
        {"server resets the connection", "", {"--server", "127.0.0.1"}, Peer::ResetAfterHelo,
         "skrivo-send: Connection reset by remote side\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty `hosts` leaves this pointer null and the lookup as it is. Being declared inside
        // the loop, the file is gone before the next case starts.
        std::unique_ptr<ScopedHostsFile> hosts;
        if (!c.hosts.empty())
            hosts = std::make_unique<ScopedHostsFile>(c.hosts);
        LoopbackListener listener;
        // The program is started through Child and not through Send, because Send returns only at
        // the end, and the test must play the server while the program runs.
        std::vector<std::string> argv = {SKRIVO_SEND, "--from", "me@test", "--to", "you@test", "--quiet"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // In the silent case nothing further happens here: the connection is never accepted, but
        // the kernel completes it for a listening socket, so the program is connected and waits
        // for a greeting.
        if (c.peer != Peer::None)
            argv.insert(argv.end(), {"--port", std::to_string(listener.port())});
        Child child(argv);
        if (c.peer == Peer::CloseAfterGreeting || c.peer == Peer::ResetAfterHelo) {
            int fd = listener.accept(10000);
            ASSERT_GE(fd, 0);
            WriteAll(fd, "220 scripted\r\n");
            if (c.peer == Peer::ResetAfterHelo) {
                // rfind with position 0 tests whether the text begins with "HELO ". Waiting for it
                // also makes sure that the program has read the greeting, so the reset strikes in
                // the middle of the dialogue.
                EXPECT_EQ(ReadAvailable(fd, 5000).rfind("HELO ", 0), 0u);
                linger hard{1, 0};  // closing with a zero linger sends RST
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            } else {
                // An orderly close: closing with the client's HELO unread
                // would make the kernel send a reset instead.
                ::shutdown(fd, SHUT_WR);
                // This takes in the HELO, so that nothing is left unread when the socket is
                // closed.
                ReadAvailable(fd, 5000);
            }
            ::close(fd);
        }
        // The limits given to the program are one second, so 30 seconds pass only if it hangs,
        // which timedOut then reports.
        ChildResult r = child.Wait(std::chrono::seconds(30));
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, c.error);
    }
}

TEST(SkrivoSend, UsageErrorsExit2BeforeAnythingConnects)
{
    TempDir files;
    WriteWholeFile(files.File("euro.txt"), "Price:\n5 \xE2\x82\xAC\n");
    // The port given to the program really listens, so that a connection made by mistake would
    // succeed and could be seen at the end of the test.
    LoopbackListener listener;
    // These options are complete and valid by themselves. Each case adds its own after them, so
    // the added one is the only possible cause of the error.
    const std::vector<std::string> base = {"--server", "127.0.0.1", "--port", std::to_string(listener.port()),
                                           "--from", "me@test", "--to", "you@test"};
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string error;  // the first line of standard error
    };
    const std::string missing = files.File("missing.txt");
    const Case cases[] = {
        {{"--bogus"}, "", "skrivo-send: unknown option --bogus"},
        {{"--server", "", "--port", "1"}, "", "skrivo-send: --server: not a host name or address: ''"},
        {{"--body", missing}, "", "skrivo-send: --body " + missing + ": No such file or directory"},
        {{"--attach", files.File("x.bin:base65")}, "",
         "skrivo-send: --attach " + files.File("x.bin:base65") + ": No such file or directory"},
        {{"--attach", files.path()}, "", "skrivo-send: --attach " + files.path() + ": Is a directory"},
        // Addresses stay ASCII: beyond it they would need SMTPUTF8.
        {{"--cc", "J\xC3\xBCrgen@test"}, "", "skrivo-send: --cc: not an address: 'J\xC3\xBCrgen@test'"},
        {{"--bcc", "a\xC2\x85" "b@test"}, "", "skrivo-send: --bcc: not an address: 'a\xC2\x85" "b@test'"},
        {{"--body", "-"}, "ok\n5 \xE2\x82\xAC\n\xC3(\n",
         "skrivo-send: --body (standard input): line 3: not valid UTF-8"},
        {{"--body", "-"}, "ok\n\xC3(\n", "skrivo-send: --body (standard input): line 2: not valid UTF-8"},
        {{"--from-name", "\xE9"}, "", "skrivo-send: --from-name: not valid UTF-8"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildResult r = Send(args, c.input);
        SCOPED_TRACE(c.error);
        EXPECT_EQ(r.exitCode, 2);
        // Only the first line is compared, since a hint may follow it. If there is no line end,
        // find gives npos and substr takes everything.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.error);
        EXPECT_EQ(r.out, "");
    }
    // Required options, each left out in turn.
    const std::pair<std::vector<std::string>, const char*> missingCases[] = {
        {{"--port", std::to_string(listener.port()), "--from", "me@test", "--to", "you@test"},
         "skrivo-send: --server is required"},
        {{"--server", "127.0.0.1", "--port", std::to_string(listener.port()), "--to", "you@test"},
         "skrivo-send: --from is required"},
        {{"--server", "127.0.0.1", "--port", std::to_string(listener.port()), "--from", "me@test"},
         "skrivo-send: at least one --to, --cc or --bcc is required"},
    };
    for (const auto& [args, error] : missingCases) {
        ChildResult r = Send(args);
        EXPECT_EQ(r.exitCode, 2) << error;
        EXPECT_EQ(r.err, std::string(error) + "\nTry 'skrivo-send --help' for more information.\n");
    }
    // One look after all the runs is enough, because a connection from any of them would still be
    // waiting to be accepted. The zero makes the call return without waiting.
    EXPECT_EQ(listener.accept(0), -1) << "a usage error must not connect";
}

TEST(SkrivoSend, HelpAndVersion)
{
    ChildResult help = Send({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // "--from " is searched for with its blank, because "--from-name" would satisfy a search
    // without it.
    for (const char* option : {"--server", "--port", "--from ", "--from-name", "--to", "--cc", "--bcc", "--subject",
                               "--body", "--attach", "--header", "--repeat", "--lookup-timeout", "--connect-timeout",
                               "--silence-timeout", "--quiet", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    ChildResult version = Send({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version is compared in full, so this text has to change along with the program's
    // version.
    EXPECT_EQ(version.out, "skrivo-send (Skrivo 1.3.9)\n");
}

} // namespace
