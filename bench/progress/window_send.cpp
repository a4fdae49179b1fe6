// progress-window-send: one message with an attachment sent through
// SkrivoDialog::Execute, for the benchmark driver (run.py). It writes to
// STATS how long Execute took and how often the window drew its bar and set
// its counter text.
//
//   progress-window-send PORT BODY ATTACHMENT STATS
#include "progress/Skdialog.h"
#include "progress/skdlg.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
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

    // No OnSkrivoInfo, as the program's own dialogs have none. The window
    // is found once shown, and read when it closes, after its last counter
    // text.
    std::int64_t draws = -1, sets = -1;
    QTimer find;
    find.setInterval(1);
    QObject::connect(&find, &QTimer::timeout, [&] {
        Tskdlg* w = dialog.ProgressForm;
        if (!w)
            return;
        find.stop();
        QObject::connect(w, &QDialog::finished, [w, &draws, &sets] {
            draws = w->BarDraws;
            sets = w->CounterSets;
        });
    });
    find.start();
    const auto start = std::chrono::steady_clock::now();
    const bool accepted = dialog.Execute();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::ofstream(argv[4]) << "execute=" << took.count() << " bar_draws=" << draws << " counter_sets=" << sets
                           << "\n";
    return accepted ? 0 : 1;
}
