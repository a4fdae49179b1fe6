// Messages written here, read back by a parser no one here wrote: Python's
// email package, as a receiving mail program would read them.
#include "mail_fixture.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <fstream>

namespace {

// Each test fills a mail object, writes it and states in JSON what a reader ought to find.
// ExpectParsedAs puts the stored form of the message and that JSON into two files and lets a
// Python script judge them by its exit code. Attach prepares the attachment records that
// WriteMessage then works from. Header and body bytes go into the JSON one character per byte,
// file contents as base64. WriteMessage has to run before ExpectParsedAs, which reads its output.
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// A JSON string holds text, not raw bytes, so file contents are compared in base64: the bytes FF
// FE 00 become "//4A".
QString Base64Of(const std::string& bytes)
{
    return QString::fromLatin1(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64());
}

QJsonArray Pair(const std::string& name, const std::string& address) { return {Latin1(name), Latin1(address)}; }

class RoundTripTest : public MailTest {
protected:
    // Writes the message as the server stores it and runs the parser on it.
    void ExpectParsedAs(const QJsonObject& want)
    {
        const std::string message = PathOf("message.eml");
        {
            // The inner block closes the stream, so the whole file is on disk before the parser is
            // started.
            std::ofstream out(message, std::ios::binary);
            // On the wire a line that starts with a dot carries one more. The parser has to see
            // the lines without it, or the "." and ".." of a body would not compare equal.
            const std::string stored = Unstuff(Wire());
            out.write(stored.data(), static_cast<std::streamsize>(stored.size()));
        }
        const std::string expected = PathOf("expected.json");
        {
            std::ofstream out(expected, std::ios::binary);
            out << QJsonDocument(want).toJson().toStdString();
        }
        QProcess python;
        // The directory macro is joined to the script name as adjacent string literals, so it must
        // itself be a literal without a closing slash. The script takes the message first, then
        // the expectation.
        python.start("/usr/bin/python3", {QString(SKRIVO_MAIL_TEST_DIR "/parse_message.py"),
                                          QString::fromStdString(message), QString::fromStdString(expected)});
        // A failed ASSERT or FAIL returns from this helper only, not from the test that called it.
        // The tests call it last, so nothing runs on after a failure.
        ASSERT_TRUE(python.waitForStarted(10000));
        // A parser that hangs is killed and waited for, so that no running process is left when
        // the QProcess is destroyed.
        if (!python.waitForFinished(60000)) {
            python.kill();
            python.waitForFinished(5000);
            FAIL() << "the parser did not finish";
        }
        // The exit code means something only after a normal exit, so both are checked. What the
        // script printed goes into the failure message.
        EXPECT_EQ(python.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardOutput().toStdString()
                                        << python.readAllStandardError().toStdString();
    }

    // Callers keep the slot equal to the path's place in the attachment list, counted from 1. In
    // the first test data.bin is added without a record, so the first Attach there uses slot 2.
    // The mail object owns the record afterwards.
    void Attach(int slot, const std::string& path, std::uint8_t encoding, const std::string& contentType = "",
                const std::string& name = "")
    {
        auto r = std::make_unique<TAttachmentInfo>();
        r->Path = path;
        r->Encoding = encoding;
        r->ContentType = contentType;
        r->Name = name;
        mail_.AttachmentInfo[slot] = std::move(r);
        mail_.Attachments().Add(path);
    }
};

TEST_F(RoundTripTest, OnePartOfEachKindWithEightBitTextAndNames)
{
    mail_.FROM_Name = "J\xFCrgen Gro\xDF";
    mail_.FROM_Address = "juergen@example.org";
    // An entry is the address, then "|" and the name. The literal is split after \xD6 because a
    // hex escape swallows every hex digit that follows, and "b" and "e" are such digits.
    mail_.ListTo().Add("anna@example.org|Anna \xD6" "berg");
    mail_.ListTo().Add("bob@example.org");
    mail_.Listcc().Add("carl@example.org|Carl \xD1" "and\xFA");
    mail_.Listcc().Add("dora@example.org");
    mail_.Subject = "Gr\xFC\xDF" "e aus K\xF6ln";
    mail_.Headers().Add("X-Mailer: Skrivo");
    // An empty line, lines made of dots and trailing blanks are the ones that transport or
    // encoding could change.
    for (const char* line : {"Hallo Anna,", "", "sch\xF6ne Gr\xFC\xDF" "e.", ".", "..", "Ende  "})
        mail_.MailText().Add(line);

    const std::string binary = BinaryBytes(10000, 7);
    std::string longText = std::string(300, 'w') + "\n.dot line\n" + std::string(300, 'v');
    // Twenty bytes are replaced, at 0, 31 and so on up to 589. Position 310 is the second line
    // feed, so the text keeps a single one, at 300, and ".dot line" runs on into the "v"
    // characters.
    for (std::size_t i = 0; i < longText.size(); i += 31)
        longText[i] = '\xE9';
    const std::string notes = "first line\r\n\r\n.hidden\r\nlast\r\n";
    const std::string raw = BinaryBytes(5000, 8);

    mail_.Attachments().Add(WriteFile("data.bin", binary));
    Attach(2, WriteFile("long.txt", longText), aeAuto);
    Attach(3, WriteFile("notes.txt", notes), aeAuto, "text/plain");
    Attach(4, WriteFile("image.raw", raw), aeUUEncode, "", "picture.raw");
    mail_.WriteMessage();
    // WriteMessage replaces aeAuto in the record with the encoding it picked. The kinds expected
    // below rest on these picks, hence ASSERT.
    ASSERT_EQ(mail_.AttachmentInfo[2]->Encoding, aeQuotedPrintable);
    ASSERT_EQ(mail_.AttachmentInfo[3]->Encoding, aeText);
    ASSERT_TRUE(mail_.BodyQuotedPrintable);

    QJsonObject want;
    want["from"] = Pair("J\xFCrgen Gro\xDF", "juergen@example.org");
    want["to"] = QJsonArray{Pair("Anna \xD6" "berg", "anna@example.org"), Pair("", "bob@example.org")};
    want["bare_to"] = QJsonArray{};
    want["cc"] = QJsonArray{Pair("Carl \xD1" "and\xFA", "carl@example.org"), Pair("", "dora@example.org")};
    want["subject"] = Latin1("Gr\xFC\xDF" "e aus K\xF6ln");
    want["body_charset"] = "iso-8859-1";
    want["body"] = Latin1(mail_.MailText().Text());
    QJsonArray parts;
    parts.append(QJsonObject{{"filename", "data.bin"}, {"content_type", "application/octet-stream"},
                             {"kind", "base64"}, {"bytes", Base64Of(binary)}});
    parts.append(QJsonObject{{"filename", "long.txt"}, {"content_type", "application/octet-stream"},
                             {"kind", "quoted-printable"}, {"bytes", Base64Of(longText)}});
    // A text part comes back byte for byte, its last line end included.
    parts.append(QJsonObject{{"filename", "notes.txt"}, {"content_type", "text/plain"}, {"kind", "text"},
                             {"bytes", Base64Of(notes)}});
    // The part's file name gets the extension "uue", while the "begin" line keeps the given one:
    // "picture.raw" is shown as "picture.uue".
    parts.append(QJsonObject{{"filename", "picture.uue"}, {"content_type", "application/octet-stream"},
                             {"kind", "uuencode"}, {"uu_name", "picture.raw"}, {"bytes", Base64Of(raw)}});
    want["attachments"] = parts;
    ExpectParsedAs(want);
}

// 8-bit file names: a name from the file system in UTF-8 or in Latin-1
// bytes, a name given in the message's charset (it names the uuencoded
// part), blanks and quotes among them, one long enough for segments.
struct EightBitNames {
    std::string charset;
    // These are the raw bytes handed to the mail object; the QString fields below hold the text a
    // reader should see for them.
    std::string file, latin1File, longFile, name;
    QString shownFile, shownLatin1File, shownLongFile, shownUUName;
    // The "begin" line is data of a 7-bit part: "_" for an 8-bit character.
    QString uuBegin;
};

class EightBitFileNames : public RoundTripTest, public ::testing::WithParamInterface<EightBitNames> {};

TEST_P(EightBitFileNames, AreReadAsGiven)
{
    const auto& c = GetParam();
    mail_.Charset = c.charset;
    mail_.FROM_Address = "a@example.org";
    mail_.ListTo().Add("b@example.org");
    mail_.MailText().Add("See the files.");
    const std::string bytes = BinaryBytes(300, 3);
    Attach(1, WriteFile(c.file, bytes), aeBase64);
    Attach(2, WriteFile(c.latin1File, bytes), aeQuotedPrintable);
    Attach(3, WriteFile(c.longFile, bytes), aeBase64);
    Attach(4, WriteFile("plain.bin", bytes), aeUUEncode, "", c.name);
    mail_.WriteMessage();

    QJsonObject want;
    want["from"] = Pair("", "a@example.org");
    want["to"] = QJsonArray{Pair("", "b@example.org")};
    want["bare_to"] = QJsonArray{};
    want["cc"] = QJsonArray{};
    want["subject"] = QJsonValue::Null;
    // The body is plain ASCII, so us-ascii is expected whichever charset the parameter sets.
    want["body_charset"] = "us-ascii";
    want["body"] = "See the files.\r\n";
    QJsonArray parts;
    // The order has to follow the slots filled above, with the uuencoded part last.
    for (const auto& [shown, kind] : {std::pair{c.shownFile, "base64"}, std::pair{c.shownLatin1File, "quoted-printable"},
                                      std::pair{c.shownLongFile, "base64"}})
        parts.append(QJsonObject{{"filename", shown}, {"content_type", "application/octet-stream"}, {"kind", kind},
                                 {"bytes", Base64Of(bytes)}});
    parts.append(QJsonObject{{"filename", c.shownUUName}, {"content_type", "application/octet-stream"},
                             {"kind", "uuencode"}, {"uu_name", c.uuBegin}, {"bytes", Base64Of(bytes)}});
    want["attachments"] = parts;
    ExpectParsedAs(want);
}

// The name is 52 bytes but 32 characters long. The leading "a" puts the two-byte characters at odd
// offsets, so a cut at an even offset from 2 to 40 would split one.
const std::string kLongUtf8 = "a" + [] {
    std::string s;
    for (int k = 0; k < 20; ++k)
        s += "\xC3\xA9";
    return s;
}() + " \"long\".bin";

// Both sets expect the Latin-1 file name to be read correctly, and the first also a euro sign that
// ISO-8859-1 lacks. In uuBegin "_" stands for a character, not a byte: the two bytes C4 99 in
// "Zdj\xC4\x99" "cie" give one, "Zdj_cie". The suffixes avoid the hyphen of "UTF-8", which a test
// name may not contain.
INSTANTIATE_TEST_SUITE_P(
    Charsets, EightBitFileNames,
    ::testing::Values(EightBitNames{"ISO-8859-1", "\xE2\x82\xAC rates \"Q1\".bin", "caf\xE9 menu.txt", kLongUtf8,
                                    "R\xE9sum\xE9 \"1\".doc", QString::fromUtf8("\u20AC rates \"Q1\".bin"),
                                    QString::fromUtf8("caf\u00E9 menu.txt"), QString::fromUtf8(kLongUtf8.c_str()),
                                    QString::fromUtf8("R\u00E9sum\u00E9 \"1\".uue"), "R_sum_ \"1\".doc"},
                      EightBitNames{"UTF-8", "Gr\xC3\xBC\xC3\x9F" "e \"aus\" K\xC3\xB6ln.bin", "na\xEFve.txt",
                                    kLongUtf8, "Zdj\xC4\x99" "cie \"2\".png",
                                    QString::fromUtf8("Gr\u00FC\u00DF" "e \"aus\" K\u00F6ln.bin"),
                                    QString::fromUtf8("na\u00EFve.txt"), QString::fromUtf8(kLongUtf8.c_str()),
                                    QString::fromUtf8("Zdj\u0119" "cie \"2\".uue"), "Zdj_cie \"2\".png"}),
    [](const auto& info) { return info.param.charset == "UTF-8" ? "Utf8" : "Latin1"; });

TEST_F(RoundTripTest, EightBitBodyWithoutAttachmentsIsReadAsLatin1)
{
    mail_.FROM_Address = "a@example.org";
    mail_.ListTo().Add("b@example.org|B");
    mail_.MailText().Add("\xC0 bient\xF4t");
    mail_.MailText().Add("line\nfeed");
    mail_.WriteMessage();

    QJsonObject want;
    want["from"] = Pair("", "a@example.org");
    want["to"] = QJsonArray{Pair("B", "b@example.org")};
    want["bare_to"] = QJsonArray{};
    want["cc"] = QJsonArray{};
    want["subject"] = QJsonValue::Null;
    // With 8-bit characters in the text the charset is no longer us-ascii, as it was for the plain
    // line in AreReadAsGiven.
    want["body_charset"] = "iso-8859-1";
    // The text as written, its lone line feed too, and no line more.
    want["body"] = Latin1("\xC0 bient\xF4t\r\nline\nfeed\r\n");
    want["attachments"] = QJsonArray{};
    ExpectParsedAs(want);
}

} // namespace
