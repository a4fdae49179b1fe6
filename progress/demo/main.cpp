// skrivo-progress-demo: sends one message with an attachment through a
// SkrivoDialog, so that the progress window can be watched (or pictured).
//
//   skrivo-progress-demo --port PORT --attach FILE [--server ADDR]
//                        [--seconds N] [--grab PNG]
//
// --seconds stretches the attachment over about N seconds (a local send is
// over before a person sees it); --grab saves a picture of the window when
// the attachment is about half sent.
#include "progress/Skdialog.h"
#include "progress/skdlg.h"

#include <QApplication>
#include <QPixmap>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

struct DemoOptions {
    std::string server = "127.0.0.1";
    int port = 0;
    std::string attach;
    double seconds = 4;
    std::string grab;
};

bool Parse(int argc, char** argv, DemoOptions& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string v = argv[++i];
        if (a == "--server")
            o.server = v;
        else if (a == "--port")
            o.port = std::atoi(v.c_str());
        else if (a == "--attach")
            o.attach = v;
        else if (a == "--seconds")
            o.seconds = std::atof(v.c_str());
        else if (a == "--grab")
            o.grab = v;
        else
            return false;
    }
    return o.port > 0 && o.port < 65536 && !o.attach.empty() && o.seconds >= 0;
}

const char* InfoName(SkrivoInfo info)
{
    static const char* const names[] = {
        "skServerConnected", "skTraceIn",        "skTraceOut",       "skServerDisconnected",
        "skMessageAccepted", "skAttachmentName", "skAttachmentSize", "skAttachmentBytes",
        "skBadAddress",      "skRecipient",      "skMessageSize",    "skSendingMessage",
        "skBadAttachment",   "skAlreadyBusy",    "skAddressResolved", "skResolvingAddress",
    };
    return info >= 0 && info < 16 ? names[info] : "?";
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    DemoOptions o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: skrivo-progress-demo --port PORT --attach FILE [--server ADDR] "
                             "[--seconds N] [--grab PNG]\n");
        return 2;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(o.attach, ec);
    if (ec) {
        std::fprintf(stderr, "skrivo-progress-demo: %s: %s\n", o.attach.c_str(), ec.message().c_str());
        return 2;
    }
    // One skAttachmentBytes event per 57 bytes of the file.
    const double lines = static_cast<double>(size) / 57 + 1;
    const auto pause = std::chrono::duration<double>(o.seconds / lines);

    SkrivoDialog dialog(nullptr);
    dialog.Caption = "Sending mail";
    dialog.SMTP_Server = o.server;
    dialog.SMTP_Port = o.port;
    dialog.FROM_Name = "Skrivo Demo";
    dialog.FROM_Address = "demo@skrivo.test";
    dialog.TO_Name = "Ann Example";
    dialog.TO_Address = "ann@example.test";
    dialog.Subject = "The progress window";
    dialog.MailText().Add("Hello Ann,");
    dialog.MailText().Add("");
    dialog.MailText().Add("the report is attached.");
    dialog.Attachments().Add(o.attach);

    bool grabbed = o.grab.empty();
    std::int32_t total = 0;
    auto pausedUntil = std::chrono::steady_clock::now();
    dialog.OnSkrivoInfo = [&](TObject*, SkrivoInfo info, const std::string& addinfo) {
        if (info != skAttachmentBytes && info != skTraceIn && info != skTraceOut)
            std::printf("%s %s\n", InfoName(info), addinfo.c_str());
        if (info == skAttachmentSize) {
            total = std::atoi(addinfo.c_str());
            pausedUntil = std::chrono::steady_clock::now();
        }
        if (info != skAttachmentBytes)
            return;
        if (!grabbed && total > 0 && std::atoll(addinfo.c_str()) * 100 >= static_cast<long long>(total) * 45) {
            grabbed = true;
            // The counter takes its text once per frame; show the latest now.
            QCoreApplication::processEvents();
            dialog.ProgressForm->grab().save(QString::fromStdString(o.grab), "PNG");
        }
        pausedUntil += std::chrono::duration_cast<std::chrono::steady_clock::duration>(pause);
        std::this_thread::sleep_until(pausedUntil);
    };
    const bool accepted = dialog.Execute();
    std::printf("Execute returned %s\n", accepted ? "True" : "False");
    return accepted ? 0 : 1;
}
