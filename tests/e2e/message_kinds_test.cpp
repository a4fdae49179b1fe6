// Every kind of message the writer makes, sent to a real SMTP server
// (aiosmtpd) and read back by the readers users have: Python's email under
// both of its policies, and GNU uudecode for the uuencoded parts.
#include "child_process.h"
#include "mail_probe.h"
#include "smtp_fixture.h"
#include "test_files.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>

namespace fs = std::filesystem;

namespace {

// The bytes go into the JSON file as base64 because JSON text cannot carry arbitrary bytes. The
// size is passed along so that NUL bytes do not end the data.
QString Base64(const std::string& b) { return QByteArray(b.data(), static_cast<qsizetype>(b.size())).toBase64(); }

// One attachment: its file, how it is sent and what the reader must find.
struct Attachment {
    std::string label, file, bytes;
    std::uint8_t encoding;
    std::string type;  // given to the record; empty for the default
    std::string kind;  // "bytes" or "uuencode"
    std::string shownType;
};

// One test case: what the message is made from and what readers must show. Kinds() fills the
// members by position, so a member added or moved here changes what each of its rows means.
struct Kind {
    std::string label;
    std::string charset = "ISO-8859-1";
    // Texts as the component takes them (bytes of the charset) and as the
    // reader must show them (UTF-8).
    std::vector<std::pair<std::string, std::string>> to, cc; // entry, shown name
    std::string fromName, subject, body;
    std::vector<std::pair<std::string, std::string>> headers; // field, value
    std::vector<Attachment> attachments;
};

// Turns bytes in the kind's own character set into text for the JSON file. Anything but exactly
// "UTF-8" is read as ISO-8859-1, where the byte \xFC becomes U+00FC.
QString Shown(const Kind& k, const std::string& text)
{
    return k.charset == "UTF-8" ? QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                : QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// GoogleTest finds this by its name and argument type, and prints the label of a case where it
// would otherwise dump the bytes of the struct.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.label; }

const std::string kLatin1Text = "Gr\xFC\xDF" "e aus K\xF6ln, \xE0 bient\xF4t";
const std::string kUtf8Text = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xCE\xB3\xCE\xB5\xCE\xB9\xCE\xB1 \xE2\x82\xAC 5";
// This is put both into a body and into an attached file as a line of its own, so text that looks
// like a boundary must not end a part early.
const std::string kOldBoundary = "==============ghyurgtfy573======___";

std::vector<Kind> Kinds()
{
    std::vector<Kind> kinds;
    kinds.push_back({"plain", "ISO-8859-1", {{"to@example.test|To Person", "To Person"}}, {}, "Sender",
                     "Plain subject", "Hello,\r\nplain text.\r\n", {}, {}});
    // The first body line ends in two blanks and the second starts with a tab, white space that is
    // easily lost on the way and must be read back unchanged.
    kinds.push_back({"latin1", "ISO-8859-1", {{"to@example.test|J\xF6rg", "J\xF6rg"}}, {}, "Fran\xE7oise",
                     kLatin1Text, "Sch\xF6ne Gr\xFC\xDF" "e,  \r\n\tund bis bald.\r\n", {{"X-Note", kLatin1Text}}, {}});
    kinds.push_back({"utf8", "UTF-8", {{"to@example.test|\xCE\x9C\xCE\xB1\xCF\x81\xCE\xAF\xCE\xB1", "\xCE\x9C\xCE\xB1\xCF\x81\xCE\xAF\xCE\xB1"}},
                     {{"cc@example.test|\xC5\x81ucja", "\xC5\x81ucja"}}, "J\xC3\xB3zef \xE2\x82\xAC", kUtf8Text,
                     kUtf8Text + "\r\n" + std::string(100, 'x') + " \xE2\x82\xAC\r\n", {{"X-Note", kUtf8Text}}, {}});
    // Thirty words with non-ASCII letters come to 350 characters. An encoded word may be at most
    // 75 characters long, so the header has to be split into many, and the reader must join them
    // without a gap or a broken letter.
    std::string longSubject;
    for (int k = 0; k < 30; ++k)
        longSubject += "word" + std::to_string(k) + " \xC5\xBC\xC3\xB3\xC5\x82w ";
    kinds.push_back({"long_subjects", "UTF-8", {{"to@example.test", ""}}, {}, "", longSubject + "end",
                     "x\r\n", {{"X-Long", longSubject + "tail"}}, {}});
    // These names and texts look like address syntax or like encoded words. The reader must show
    // them as typed: the first entry stays one recipient, and "=?...?=" is not decoded.
    kinds.push_back({"names_with_specials", "ISO-8859-1",
                     {{"a@example.test|Evil <evil@z>, Bob", "Evil <evil@z>, Bob"},
                      {"b@example.test|A. Person \"Q\" \\ z", "A. Person \"Q\" \\ z"},
                      {"c@example.test|=?ISO-8859-1?Q?forged?=", "=?ISO-8859-1?Q?forged?="}},
                     {}, "Boss (the) [real] one:", "=?UTF-8?Q?not_encoded?= as typed", "x\r\n",
                     {{"X-Typed", "=?ISO-8859-1?B?eA==?="}}, {}});
    Kind many{"several_to_and_cc", "ISO-8859-1", {}, {}, "S", "Many", "x\r\n", {}, {}};
    for (int k = 0; k < 6; ++k) {
        const std::string n = std::to_string(k);
        many.to.push_back({"to" + n + "@example.test" + (k % 2 ? "|To Number " + n : ""), k % 2 ? "To Number " + n : ""});
        many.cc.push_back({"cc" + n + "@example.test" + (k % 2 ? "" : "|Copy " + n), k % 2 ? "" : "Copy " + n});
    }
    kinds.push_back(many);
    const std::string binary = Binary(6000, 3);
    Kind files{"attachments", "ISO-8859-1", {{"to@example.test", ""}}, {}, "S", "Files",
               ".leading dot\r\n" + kOldBoundary + "\r\nbody\r\n", {}, {}};
    // The same binary goes through three encodings. The text rows have lines that start with a
    // dot, blanks before a line end, bare LF and a line of over 200 characters, and four files are
    // empty, one for each encoding named. What is expected is always the exact bytes of the file.
    files.attachments = {
        {"base64_binary", "b.bin", binary, aeBase64, "", "bytes", "application/octet-stream"},
        {"qp_binary", "q.bin", binary, aeQuotedPrintable, "", "bytes", "application/octet-stream"},
        {"uu_binary", "u.bin", binary, aeUUEncode, "", "uuencode", "application/octet-stream"},
        {"crlf_text", "crlf.txt", "one\r\n.two\r\n..\r\nthree  \r\n", aeText, "text/plain", "bytes", "text/plain"},
        {"crlf_text_qp", "crlfq.txt", "caf\xE9 \r\n.dot\r\n=end\t\r\n", aeQuotedPrintable, "text/plain", "bytes",
         "text/plain"},
        {"lf_text", "lf.txt", "one\n.two\nlong " + std::string(200, 'l') + "\n", aeAuto, "text/plain", "bytes",
         "text/plain"},
        {"empty_base64", "e1.bin", "", aeBase64, "", "bytes", "application/octet-stream"},
        {"empty_qp", "e2.txt", "", aeQuotedPrintable, "text/plain", "bytes", "text/plain"},
        {"empty_text", "e3.txt", "", aeText, "text/plain", "bytes", "text/plain"},
        {"empty_uu", "e4.bin", "", aeUUEncode, "", "uuencode", "application/octet-stream"},
        {"holds_the_boundary", "bound.txt", "--" + kOldBoundary + "\r\n--" + kOldBoundary + "--\r\n", aeAuto,
         "text/plain", "bytes", "text/plain"},
    };
    // This kind must stay the last one, because the test of the attached message takes it with
    // kinds.back().
    kinds.push_back(files);
    return kinds;
}

class MessageKinds : public ::testing::TestWithParam<Kind> {
protected:
    // Sends the kind through the server; the raw message as stored.
    std::string Send(const Kind& k, const fs::path& dir, SmtpServer& server, const std::string& extraFile = "")
    {
        MailProbe m;
        Aim(m, server.port());
        m.Charset = k.charset;
        m.FROM_Name = k.fromName;
        for (const auto& t : k.to)
            m.ListTo().Add(t.first);
        for (const auto& c : k.cc)
            m.Listcc().Add(c.first);
        m.Subject = k.subject;
        for (const auto& h : k.headers)
            m.Headers().Add(h.first + ": " + h.second);
        std::size_t start = 0;
        // Each line is added without its CR LF. Text after the last CR LF would be dropped, so
        // every body in Kinds() ends with one: "Hello,\r\nplain text.\r\n" gives two lines.
        for (std::size_t eol; (eol = k.body.find("\r\n", start)) != std::string::npos; start = eol + 2)
            m.MailText().Add(k.body.substr(start, eol - start));
        // The slots count from 1 and run in step with the order in which the paths are added to
        // Attachments().
        int slot = 1;
        for (const auto& a : k.attachments) {
            WriteFile(dir / a.file, a.bytes);
            auto r = std::make_unique<TAttachmentInfo>();
            r->Path = (dir / a.file).string();
            r->Encoding = a.encoding;
            r->ContentType = a.type;
            // The record is moved into its slot, so it must be filled in before this line.
            m.AttachmentInfo[slot++] = std::move(r);
            m.Attachments().Add((dir / a.file).string());
        }
        // The extra file comes after the kind's own attachments and uses the next free slot.
        if (!extraFile.empty()) {
            auto r = std::make_unique<TAttachmentInfo>();
            r->Path = extraFile;
            r->Encoding = aeAuto;
            r->ContentType = "message/rfc822";
            m.AttachmentInfo[slot++] = std::move(r);
            m.Attachments().Add(extraFile);
        }
        m.SetAction(TMailAction::Send_Mail);
        // These are EXPECTs because an ASSERT can only be used in a function that returns void.
        EXPECT_TRUE(m.WaitDone());
        EXPECT_TRUE(m.Errors().empty());
        EXPECT_TRUE(m.MessageAccepted);
        // The newest message is taken, so the same server can serve several calls in one test.
        return server.Raw(server.MessageCount());
    }

    // Builds what the readers must find, from the kind alone and without a look at the message
    // sent, so a mistake of the writer cannot slip into the expectation.
    QJsonObject Expected(const Kind& k)
    {
        QJsonObject want;
        want["from"] = QJsonArray{Shown(k, k.fromName), QString(kFrom.c_str())};
        for (const auto& [list, field] : {std::pair{&k.to, "to"}, std::pair{&k.cc, "cc"}}) {
            QJsonArray a;
            // The address is what stands before the '|'. Without one, find gives npos and substr
            // keeps the whole entry.
            for (const auto& e : *list)
                a.append(QJsonArray{Shown(k, e.second), QString::fromStdString(e.first.substr(0, e.first.find('|')))});
            want[field] = a;
        }
        want["subject"] = k.subject.empty() ? QJsonValue() : QJsonValue(Shown(k, k.subject));
        QJsonObject headers;
        for (const auto& h : k.headers)
            headers[QString::fromStdString(h.first)] = Shown(k, h.second);
        want["headers"] = headers;
        QJsonArray parts;
        // A body of pure ASCII is expected as us-ascii whatever the kind's character set:
        // "long_subjects" is UTF-8, but its body is just "x".
        const bool eightBit = std::any_of(k.body.begin(), k.body.end(), [](char c) { return (c & 0x80) != 0; });
        parts.append(QJsonObject{{"label", "body"}, {"type", "text/plain"}, {"kind", "bytes"},
                                 {"charset", eightBit ? QString::fromStdString(k.charset).toLower() : "us-ascii"},
                                 {"bytes", Base64(k.body)}});
        for (const auto& a : k.attachments) {
            QJsonObject p{{"label", QString::fromStdString(a.label)}, {"type", QString::fromStdString(a.shownType)},
                          {"kind", QString::fromStdString(a.kind)}, {"bytes", Base64(a.bytes)}};
            // No file name is expected for a uuencoded part here; the other parts must show the
            // name of their file.
            if (a.kind != "uuencode")
                p["filename"] = QString::fromStdString(a.file);
            parts.append(p);
        }
        want["parts"] = parts;
        return want;
    }

    // Runs the readers; their report when they find a fault.
    ::testing::AssertionResult ReadBack(const fs::path& dir, const std::string& raw, const QJsonObject& want)
    {
        // Both files go into the test's own directory, which is also handed to the script. Exit
        // code 0 means that every check passed; otherwise the script's output becomes the text of
        // the failure.
        WriteFile(dir / "message.eml", raw);
        WriteFile(dir / "expected.json", QJsonDocument(want).toJson().toStdString());
        ChildResult r = RunProgram({"/usr/bin/python3", SKRIVO_E2E_DIR "/read_as_readers.py",
                                    (dir / "message.eml").string(), (dir / "expected.json").string(), dir.string()},
                                   {}, std::chrono::seconds(60));
        if (r.exitCode == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << r.out << r.err;
    }
};

TEST_P(MessageKinds, EveryReaderGetsWhatWasGiven)
{
    const Kind& k = GetParam();
    TempDir tmp;
    SmtpServer server;
    const std::string raw = Send(k, tmp.path(), server);
    EXPECT_TRUE(ReadBack(tmp.path(), raw, Expected(k)));
}

// The label becomes part of the test's name, so each must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(All, MessageKinds, ::testing::ValuesIn(Kinds()),
                         [](const auto& info) { return info.param.label; });

// A TEST_F has no parameter even though the fixture can take one, so the kind is fetched from
// Kinds() and not with GetParam().
TEST_F(MessageKinds, ASavedMessageAttachedKeepsTheMessageAfterItWhole)
{
    TempDir tmp;
    SmtpServer server;
    std::vector<Kind> kinds = Kinds();
    Kind& files = kinds.back();
    const std::string saved = Send(files, tmp.path(), server);
    const fs::path savedPath = fs::path(tmp.path()) / "saved.eml";
    // The saved message has to be on disk before the second Send, which only gets its path.
    WriteFile(savedPath, saved);
    // The same message again, with the first one attached after its files.
    const std::string raw = Send(files, tmp.path(), server, savedPath.string());
    EXPECT_NE(raw.find("Content-Type: message/rfc822"), std::string::npos);
    // The boundaries differ, so the outer message ends after the one inside.
    const std::size_t b = raw.find("boundary=\"");
    ASSERT_NE(b, std::string::npos);
    // 10 is the length of 'boundary="', and the value runs to the next quote. The first match in
    // the raw text belongs to the outer message, whose headers come before everything it contains.
    const std::string outer = raw.substr(b + 10, raw.find('"', b + 10) - b - 10);
    // If the saved message held the outer boundary, a reader would end the outer part inside it
    // and lose what follows.
    EXPECT_EQ(saved.find(outer), std::string::npos);
    EXPECT_NE(raw.rfind("--" + outer + "--"), std::string::npos);
    EXPECT_GT(raw.rfind("--" + outer + "--"), raw.find(saved.substr(0, 40)));
}

} // namespace
