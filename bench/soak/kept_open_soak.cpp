// Sends many messages over one kept-open connection to the discarding sink
// (bench/cli/smtp_sink.cpp) and prints the process's resident memory after
// the first message, at every thousandth and at the end, so that growth per
// message shows. Each message has a short body and a small base64
// attachment; the next message starts from OnDone, as --repeat does.
//
// Usage: kept-open-soak [--messages N] [--timeout SECONDS]
// Exit status 0 when every message was accepted on one connection, 1 otherwise.
#include "mail/Inetmail.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A field of /proc/self/status in KiB: VmRSS now, VmHWM the peak.
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return 0;
}

struct Sample {
    int message;
    long rssKiB;
};

class Soak {
public:
    Soak(int messages, std::uint16_t port, const std::string& attachment) : total_(messages), mail_(nullptr)
    {
        mail_.SetSMTP_Server("127.0.0.1");
        mail_.SetSMTP_Port(port);
        mail_.FROM_Address = "soak@example.test";
        mail_.FROM_Name = "Soak";
        mail_.Subject = "kept-open soak";
        mail_.MailText().Add("A short body line.");
        mail_.MailText().Add("And a second one.");
        mail_.Attachments().Add(attachment);
        mail_.OnMailInfo = [this](TObject*, SkrivoInfo info, const std::string&) {
            if (info == skMessageAccepted)
                acceptedThis_ = true;
        };
        mail_.OnMailError = [this](TObject*, SkrivoError, const std::string& text) {
            if (error_.empty())
                error_ = text;
        };
        mail_.OnDone = [this](TObject*) { Done(); };
    }

    void Start()
    {
        begin_ = std::chrono::steady_clock::now();
        Next();
    }

    int accepted() const { return accepted_; }
    const std::string& error() const { return error_; }
    const std::vector<Sample>& samples() const { return samples_; }
    double seconds() const { return std::chrono::duration<double>(end_ - begin_).count(); }

private:
    void Next()
    {
        ++started_;
        acceptedThis_ = false;
        // A send adds its first recipient to ListTo; start from the same lists.
        mail_.TO_Address = "sink@example.test";
        mail_.TO_Name.clear();
        mail_.ListTo().Clear();
        // The last message ends the connection with QUIT.
        mail_.KeepConnectionOpen = started_ < total_;
        mail_.SetAction(TMailAction::Send_Mail);
    }

    void Done()
    {
        if (acceptedThis_)
            ++accepted_;
        if (accepted_ == 1 || accepted_ % 1000 == 0 || accepted_ == total_)
            if (samples_.empty() || samples_.back().message != accepted_)
                samples_.push_back({accepted_, StatusKiB("VmRSS")});
        if (acceptedThis_ && error_.empty() && started_ < total_) {
            Next();
            return;
        }
        end_ = std::chrono::steady_clock::now();
        QCoreApplication::exit(0);
    }

    int total_;
    Skrivo mail_;
    int started_ = 0;
    int accepted_ = 0;
    bool acceptedThis_ = false;
    std::string error_;
    std::vector<Sample> samples_;
    std::chrono::steady_clock::time_point begin_, end_;
};

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    int messages = 10000;
    int timeoutSeconds = 600;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--messages")
            messages = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--timeout")
            timeoutSeconds = std::max(1, std::atoi(argv[i + 1]));
    }

    // A small binary attachment: 3000 bytes, 54 base64 lines per message.
    char pattern[] = "/tmp/skrivo-soak-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string attachment = dir + "/attachment.bin";
    {
        std::ofstream out(attachment, std::ios::binary);
        for (int i = 0; i < 3000; ++i)
            out.put(static_cast<char>((i * 131 + 7) & 0xFF));
    }

    QProcess sink;
    sink.setProgram(SMTP_SINK_PATH);
    sink.setArguments({"0"});
    sink.start();
    if (!sink.waitForStarted(10000) || !sink.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the sink did not start: %s\n", SMTP_SINK_PATH);
        std::filesystem::remove_all(dir);
        return 1;
    }
    const int port = sink.readLine().trimmed().toInt();

    int status = 1;
    {
        Soak soak(messages, static_cast<std::uint16_t>(port), attachment);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        watchdog.start(timeoutSeconds * 1000);
        QTimer::singleShot(0, [&soak] { soak.Start(); });
        const int loop = app.exec();

        std::printf("kept-open soak: %d messages to smtp-sink on 127.0.0.1:%d\n", messages, port);
        std::printf("  %-22s %10s\n", "after message", "RSS KiB");
        for (const Sample& s : soak.samples())
            std::printf("  %-22d %10ld\n", s.message, s.rssKiB);
        if (soak.samples().size() >= 2) {
            const Sample& first = soak.samples().front();
            const Sample& last = soak.samples().back();
            std::printf("  from message %d to %d: %+ld KiB\n", first.message, last.message, last.rssKiB - first.rssKiB);
        }
        std::printf("  peak RSS (VmHWM): %ld KiB\n", StatusKiB("VmHWM"));
        std::printf("  %d of %d accepted in %.2f s\n", soak.accepted(), messages, soak.seconds());
        if (loop == 2)
            std::printf("  stopped after %d s without finishing\n", timeoutSeconds);
        if (!soak.error().empty())
            std::printf("  error: %s\n", soak.error().c_str());
        status = loop == 0 && soak.accepted() == messages && soak.error().empty() ? 0 : 1;
    }

    // The sink prints its counters when it is stopped; one session means one connection.
    const qint64 pid = sink.processId();
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (!sink.waitForFinished(10000)) {
        sink.kill();
        sink.waitForFinished(5000);
    }
    const std::string counters = sink.readAllStandardError().trimmed().toStdString();
    std::printf("  sink: %s\n", counters.c_str());
    const std::string wanted = "sessions=1 messages=" + std::to_string(messages) + " ";
    if (counters.find(wanted) == std::string::npos)
        status = 1;
    std::filesystem::remove_all(dir);
    return status;
}
