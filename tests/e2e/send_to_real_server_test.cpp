// A whole message, with every kind of attachment and all three recipient
// lists, sent to a real SMTP server (aiosmtpd) over the project's sockets
// library, then taken apart by Python's email package.
#include "child_process.h"
#include "mail_probe.h"
#include "smtp_fixture.h"
#include "test_files.h"

#include <QStringList>
#include <QVariant>
#include <gtest/gtest.h>


#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char* kPython = "/usr/bin/python3";

// The caller gets sole ownership and moves the record into a slot of AttachmentInfo.
std::unique_ptr<TAttachmentInfo> Record(const fs::path& path, const std::string& name, std::uint8_t encoding,
                                        const std::string& type, const std::string& description)
{
    auto r = std::make_unique<TAttachmentInfo>();
    r->Path = path.string();
    r->Name = name;
    r->Encoding = encoding;
    r->ContentType = type;
    r->Description = description;
    return r;
}

// Returns the rest of each matching line, in order: for "part " the line "part 0 text/plain" gives
// "0 text/plain". rfind with position 0 can match at the start of the line and nowhere else.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line.substr(prefix.size()));
    return out;
}

} // namespace

// The message is checked at three stages: the events the sender reports, the envelope and raw text
// the server took, and the parts that inspect_message.py writes to disk. Failures that would make
// the later checks meaningless use ASSERT.
TEST(EndToEnd, MessageWithEveryAttachmentKindArrivesWhole)
{
    TempDir tmp;
    const fs::path dir = tmp.path();
    SmtpServer server;

    // One file per encoding, each with the bytes that encoding must carry.
    const std::string binary = Binary(5000, 7);
    // Holds what quoted-printable must not damage: 8-bit bytes, "=", a tab, a blank before a line
    // end, a leading dot, a lone LF and a lone CR. The pattern is 21 bytes long, so 3000 bytes are
    // 142 rounds and 18 bytes more, ending in the "e" of "end".
    const std::string pattern = "Gr\xFC\xDF" "e = a\tb \r\n.x\nend\r";
    std::string latin;
    for (std::size_t i = 0; i < 3000; ++i)
        latin.push_back(pattern[i % pattern.size()]);
    // Lines with leading dots test SMTP's dot doubling, and "From " is a line start that some mail
    // stores alter.
    const std::string text = "First line\r\n.starts with a dot\r\n..two dots\r\n\r\nFrom the middle\r\nlast line";
    const std::string uu = Binary(2000, 99);
    // 1234 bytes leave one byte over after groups of three, and the 5000 of data.bin leave two, so
    // both lengths of base64 padding occur.
    const std::string plain = Binary(1234, 3);
    // The order counts: entry i becomes attachment slot i + 1 and part i + 1 of the message, part
    // 0 being the body.
    std::vector<std::pair<fs::path, std::string>> files = {{dir / "data.bin", binary},
                                                           {dir / "latin.txt", latin},
                                                           {dir / "notes.txt", text},
                                                           {dir / "image.dat", uu},
                                                           {dir / "plain.bin", plain}};
    for (const auto& [p, bytes] : files)
        WriteFile(p, bytes);

    MailProbe m;
    m.SetSMTP_Server("127.0.0.1");
    m.SetSMTP_Port(server.port());
    m.FROM_Name = "Sender Name";
    m.FROM_Address = "sender@example.test";
    m.TO_Address = "to@example.test";
    m.TO_Name = "To Person";
    // List entries are written "address|name" and join the single TO_Address, which comes first in
    // the envelope.
    m.ListTo().Add("second@example.test|Second Person");
    m.Listcc().Add("copy@example.test|Copy Person");
    m.ListBcc().Add("hidden@example.test|Hidden Person");
    m.Subject = "End to end \xFC";
    m.Headers().Add("X-Test-Run: e2e");
    // A line that is just a dot would end the message early if it went out undoubled.
    for (const char* line : {"Hello,", ".", "..two dots", "Gr\xFC\xDF" "e in Latin-1", "last line"})
        m.MailText().Add(line);
    for (const auto& f : files)
        m.Attachments().Add(f.first.string());
    // Slots count from 1 and `files` from 0, hence the shifted indexes.
    m.AttachmentInfo[1] = Record(files[0].first, "data.bin", aeBase64, "application/octet-stream", "Binary data");
    m.AttachmentInfo[2] = Record(files[1].first, "latin.txt", aeQuotedPrintable, "text/plain", "");
    m.AttachmentInfo[3] = Record(files[2].first, "notes.txt", aeText, "text/plain", "Some notes");
    // Type and description are left empty; the report below still expects
    // application/octet-stream, and the name image.uue.
    m.AttachmentInfo[4] = Record(files[3].first, "image.dat", aeUUEncode, "", "");
    // Slot 5 stays empty: the entry goes out as a plain base64 part.

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone());
    EXPECT_TRUE(m.Errors().empty());
    EXPECT_TRUE(m.Infos(skBadAttachment).empty());
    ASSERT_TRUE(m.MessageAccepted);
    ExpectSingleDone(m);

    ASSERT_EQ(server.MessageCount(), 1);
    const QJsonObject saved = server.Message(1);
    EXPECT_EQ(saved["mail_from"].toString(), "sender@example.test");
    // Envelope order: the single address, then the To, cc and Bcc lists.
    EXPECT_EQ(saved["rcpt_tos"].toVariant().toStringList(),
              (QStringList{"to@example.test", "second@example.test", "copy@example.test", "hidden@example.test"}));
    const std::string raw = server.Raw(1);
    // Blind copies are in the envelope only.
    EXPECT_EQ(raw.find("hidden@example.test"), std::string::npos);
    EXPECT_EQ(raw.find("Hidden Person"), std::string::npos);

    const fs::path eml = dir / "message.eml";
    WriteFile(eml, raw);
    fs::path parts = dir / "parts";
    fs::create_directory(parts);
    // The script gets at most 20 seconds. It prints a report of one fact per line and writes the
    // decoded parts as part-N.bin.
    ChildResult inspect = RunProgram({kPython, SKRIVO_E2E_DIR "/inspect_message.py", eml.string(), parts.string()},
                                     {}, std::chrono::seconds(20));
    ASSERT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
    const std::string report = inspect.out;

    // Comparing with an empty list, not just a count, shows the unexpected lines on failure.
    EXPECT_EQ(LinesStarting(report, "defect "), std::vector<std::string>{}) << report;
    EXPECT_EQ(LinesStarting(report, "uuerror "), std::vector<std::string>{}) << report;
    EXPECT_EQ(LinesStarting(report, "address "),
              (std::vector<std::string>{"To to@example.test|To Person", "To second@example.test|Second Person",
                                        "cc copy@example.test|Copy Person"}));
    auto headers = LinesStarting(report, "header ");
    // emplace leaves an existing key alone, so a repeated header keeps its first value.
    std::map<std::string, std::string> first;
    for (const auto& h : headers) {
        auto colon = h.find(": ");
        // A line without ": " is stored whole as the key, with an empty value.
        first.emplace(h.substr(0, colon), colon == std::string::npos ? "" : h.substr(colon + 2));
    }
    EXPECT_EQ(first["From"], "Sender Name <sender@example.test>");
    // "End to end " is 11 bytes and the UTF-8 letter two, which makes 13.
    EXPECT_EQ(first["Subject"].substr(0, 13), "End to end \xC3\xBC"); // decoded, printed as UTF-8
    EXPECT_EQ(first["X-Test-Run"].substr(0, 3), "e2e");

    auto found = LinesStarting(report, "part ");
    // The body and five attachments. This has to stop the test, as found[5] is read below.
    ASSERT_EQ(found.size(), 6u) << report;
    auto decoded = [&](int i) { return ReadWholeFile(parts / ("part-" + std::to_string(i) + ".bin")); };
    EXPECT_EQ(decoded(0), m.MailText().Text());
    EXPECT_EQ(decoded(1), binary);
    EXPECT_EQ(decoded(2), latin);
    // The file ends without a line end: the one the writer adds belongs to the next boundary.
    EXPECT_EQ(decoded(3), text);
    EXPECT_EQ(decoded(4), uu);
    EXPECT_EQ(decoded(5), plain);
    auto out = [&](int i) { return " " + (parts / ("part-" + std::to_string(i) + ".bin")).string(); };
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 5),
              (std::vector<std::string>{"0 text/plain -" + out(0), "1 application/octet-stream data.bin" + out(1),
                                        "2 text/plain latin.txt" + out(2), "3 text/plain notes.txt" + out(3),
                                        "4 application/octet-stream image.uue" + out(4)}));
    // Without a record the name comes from the path.
    EXPECT_EQ(found[5].rfind("5 application/octet-stream ", 0), 0u);
    // The directory part of the name is left open, so just the end of the line is compared.
    EXPECT_NE(found[5].find("plain.bin" + out(5)), std::string::npos);
}
