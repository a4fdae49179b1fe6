// skrivo-pictures FOLDER: draws the main window and a filled-in compose
// window with QWidget::grab and saves them as PNG files in FOLDER, for the
// README. Run it with QT_QPA_PLATFORM=offscreen.
#include "app/MailForm.h"
#include "app/main.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: skrivo-pictures FOLDER\n", stderr);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    TprogForm progForm;
    progForm.show();
    TSkrivoForm compose;
    compose.ToEdt->setText(QStringLiteral("ann@example.org"));
    compose.SubjectEdt->setText(QStringLiteral("Figures for the third quarter"));
    compose.Memo1->setPlainText(QStringLiteral("Hello Ann,\n\nthe figures are ready; I will bring them on "
                                               "Monday.\n\nBest regards,\nBob"));
    compose.show();
    QApplication::processEvents();

    bool ok = progForm.grab().save(folder.filePath(QStringLiteral("main-window.png")));
    ok = compose.grab().save(folder.filePath(QStringLiteral("compose-window.png"))) && ok;
    if (!ok)
        std::fputs("skrivo-pictures: cannot write the pictures\n", stderr);
    return ok ? 0 : 1;
}
