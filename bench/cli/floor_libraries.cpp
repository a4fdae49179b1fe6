// Memory floor of the libraries skrivo-send is built on, for one large
// message over STARTTLS: Qt's event loop runs, QMimeDatabase is asked for
// the attachment FILE's media type, and BODY (FILE pre-encoded, or standard
// input) goes to the server as smtp-floor-stream sends it, over the same
// verified TLS. None of skrivo's code: no composing, no line handling.
//
// Usage: smtp-floor-libraries [--starttls CAFILE] PORT FILE [BODY]

#include "smtp_client.h"

#include <QCoreApplication>
#include <QMimeDatabase>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* ca_file = StartTlsOption(argc, argv, 1);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: smtp-floor-libraries [--starttls CAFILE] PORT FILE [BODY]\n");
        return 2;
    }
    const int fd = OpenBody(argc == 4 ? argv[3] : nullptr);
    if (fd < 0)
        return 1;
    const int port = std::atoi(argv[1]);
    const QString file = QString::fromLocal8Bit(argv[2]);
    // As skrivo-send runs it: a media type lookup compiles its patterns once.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [&] {
        if (!QMimeDatabase().mimeTypeForFile(file).isValid()) {
            std::fprintf(stderr, "smtp-floor-libraries: no media type for %s\n", argv[2]);
            QCoreApplication::exit(1);
            return;
        }
        QCoreApplication::exit(StreamBody(fd, port, ca_file, "smtp-floor-libraries"));
    });
    return app.exec();
}
