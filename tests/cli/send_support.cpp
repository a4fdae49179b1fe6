/*
 * Runs the program under test for the CLI tests, and has a Python script parse a raw message into
 * JSON, which the remaining helpers turn into standard C++ strings and pairs.
 */
#include "send_support.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#ifndef SKRIVO_SEND
#error "SKRIVO_SEND must name the program"
#endif
#ifndef SKRIVO_CLI_TEST_DIR
#error "SKRIVO_CLI_TEST_DIR must name the folder of read_message.py"
#endif

ChildResult Send(const std::vector<std::string>& args, const std::string& input)
{
    std::vector<std::string> argv = {SKRIVO_SEND};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, input);
}

// A value that is not an array gives an empty list, and an element that is not a string gives an
// empty string.
std::vector<std::string> Strings(const QJsonValue& v)
{
    std::vector<std::string> out;
    for (const QJsonValue& e : v.toArray())
        out.push_back(e.toString().toStdString());
    return out;
}

std::string Str(const QJsonObject& o, const char* key) { return o[key].toString().toStdString(); }

// The folder must outlive the run of the script, which reads the message from it. A failing script
// is recorded as a test failure, yet the function still returns; output that is not JSON gives an
// empty object.
QJsonObject ReadAsReader(const std::string& raw)
{
    TempDir dir;
    WriteWholeFile(dir.File("m.eml"), raw);
    ChildResult r = RunProgram({"/usr/bin/python3", SKRIVO_CLI_TEST_DIR "/read_message.py", dir.File("m.eml")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
}

std::vector<std::pair<std::string, std::string>> Addresses(const QJsonValue& list)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const QJsonValue& a : list.toArray())
        out.emplace_back(a.toArray()[0].toString().toStdString(), a.toArray()[1].toString().toStdString());
    return out;
}

// The payload arrives as base64, so bytes that JSON text could not carry come back unchanged.
std::string Payload(const QJsonObject& part)
{
    return QByteArray::fromBase64(part["payload"].toString().toLatin1()).toStdString();
}
