/*
 * Turns a ShownMessage into JSON, writes it beside the raw message in a temporary folder and has a
 * Python script compare the two. Exit code 0 becomes a gtest success; any other code becomes a
 * failure that carries the script's output and the raw message.
 */
#include "readers.h"

#include "child_process.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonArray Address(const std::pair<std::string, std::string>& a)
{
    return QJsonArray{QString::fromStdString(a.first), QString::fromStdString(a.second)};
}

} // namespace

::testing::AssertionResult ReadersSee(const std::string& raw, const ShownMessage& want)
{
    QJsonArray to;
    for (const auto& a : want.to)
        to.append(Address(a));
    // Built with an explicit size, so a NUL byte does not cut the body short. Base64 then takes
    // bytes that are not valid UTF-8, such as a Latin-1 0xFC, through JSON unchanged.
    const QByteArray body(want.body.data(), static_cast<qsizetype>(want.body.size()));
    const QJsonObject expected{
        {"from", Address(want.from)},
        {"to", to},
        {"cc", QJsonArray{}},
        {"subject", QString::fromStdString(want.subject)},
        {"headers", QJsonObject{}},
        {"parts", QJsonArray{QJsonObject{{"label", "body"},
                                         {"type", "text/plain"},
                                         {"kind", "bytes"},
                                         {"charset", QString::fromStdString(want.charset)},
                                         {"bytes", QString::fromLatin1(body.toBase64())}}}},
    };
    TempDir dir;
    WriteWholeFile(dir.File("message.eml"), raw);
    WriteWholeFile(dir.File("expected.json"), QJsonDocument(expected).toJson().toStdString());
    const ChildResult r = RunProgram({"/usr/bin/python3", READERS_SCRIPT, dir.File("message.eml"),
                                      dir.File("expected.json"), dir.path()},
                                     {}, std::chrono::seconds(60));
    if (r.exitCode == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.out << r.err << "\n" << raw;
}
