/*
 * Runs the Python SMTP server as a child process and reads back what it leaves in a temporary
 * folder. The constructor waits for the server's ready file, which gives its PID and port. Later
 * queries read the folder afresh, so their answers grow as the server writes more. A message has a
 * JSON description and a raw text under the same number, and the JSON names the files of its
 * parts.
 */
#include "smtp_fixture.h"

#include <QByteArray>
#include <QJsonDocument>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef SMTP_SERVER_SCRIPT
#error "SMTP_SERVER_SCRIPT must name smtp_server.py"
#endif

SmtpServer::SmtpServer(const std::vector<std::string>& flags)
{
    std::vector<std::string> argv = {"/usr/bin/python3", SMTP_SERVER_SCRIPT, "--port", "0", "--out", dir_.path()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    child_ = std::make_unique<Child>(argv);

    const std::string ready = dir_.File("ready");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(ready)) {
        if (!child_->Running() || std::chrono::steady_clock::now() >= deadline) {
            ChildResult r = child_->Wait(std::chrono::seconds(1));
            throw std::runtime_error("the SMTP server did not start: " + r.err);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::istringstream in(ReadWholeFile(ready));
    long pid = 0;
    in >> pid >> port_;
    // A marker without a port leaves port_ at 0 and is refused here, as is one that carries
    // another process's PID.
    if (pid != child_->pid() || port_ == 0)
        throw std::runtime_error("unexpected ready marker: " + ReadWholeFile(ready));
}

SmtpServer::~SmtpServer()
{
    child_->Stop();
}

int SmtpServer::MessageCount() const
{
    int n = 0;
    // Counts up from 1.json and stops at the first number missing: with 1.json, 2.json and 4.json
    // the answer is 2.
    while (std::filesystem::exists(dir_.File(std::to_string(n + 1) + ".json")))
        ++n;
    return n;
}

QJsonObject SmtpServer::Message(int n) const
{
    std::string text = ReadWholeFile(dir_.File(std::to_string(n) + ".json"));
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

std::string SmtpServer::Raw(int n) const
{
    return ReadWholeFile(dir_.File(std::to_string(n) + ".eml"));
}

std::string SmtpServer::Part(const QJsonObject& part) const
{
    return ReadWholeFile(dir_.File(part["file"].toString().toStdString()));
}

std::vector<std::string> SmtpServer::Connections() const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(dir_.File("connections.log")));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}
