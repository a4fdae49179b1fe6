// progress-window-send: one message with an attachment sent through
// SkrivoDialog::Execute, for the benchmark driver (run.py). It writes how
// often the window drew its bar and set its counter text to STATS.
//
//   progress-window-send PORT BODY ATTACHMENT STATS
#include "progress/Skdialog.h"
#include "progress/skdlg.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: progress-window-send PORT BODY ATTACHMENT STATS\n");
        return 2;
    }
    SkrivoDialog dialog(nullptr);
    dialog.SMTP_Server = "127.0.0.1";
    dialog.SMTP_Port = std::atoi(argv[1]);
    dialog.FROM_Address = "a@x";
    dialog.TO_Address = "b@y";
    dialog.Subject = "x";
    std::ifstream body(argv[2]);
    for (std::string line; std::getline(body, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        dialog.MailText().Add(line);
    }
    dialog.Attachments().Add(argv[3]);

    std::int64_t infos = 0, bytesEvents = 0, draws = 0, sets = 0;
    bool hooked = false;
    dialog.OnSkrivoInfo = [&](TObject*, SkrivoInfo info, const std::string&) {
        ++infos;
        if (info == skAttachmentBytes)
            ++bytesEvents;
        if (!hooked) {
            hooked = true;
            // Read once the window has closed, after its last counter text.
            Tskdlg* w = dialog.ProgressForm;
            QObject::connect(w, &QDialog::finished, [w, &draws, &sets] {
                draws = w->BarDraws;
                sets = w->CounterSets;
            });
        }
    };
    const bool accepted = dialog.Execute();
    std::ofstream(argv[4]) << "infos=" << infos << " attachment_bytes_events=" << bytesEvents
                           << " bar_draws=" << draws << " counter_sets=" << sets << "\n";
    return accepted ? 0 : 1;
}
