/*
 * Builds the fixed-size main window, a read-only notice on yellow beside a Close button, and
 * centres it on the primary screen. The button just closes the window, so it takes the same path
 * through closeEvent as the title bar, and closeEvent ends the application.
 */
#include "app/main.h"

#include "app/notice_text.h"
#include "app/form_font.h"
#include "app/stored_values.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

TprogForm::TprogForm()
    : QWidget(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName("progForm");
    setWindowTitle("Skrivo OLE");
    setFixedSize(416, 122);
    setFont(FormFont(false));

    Button2 = new QPushButton("Close", this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(320, 16, 83, 25);
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    Memo1 = new QTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(8, 7, 281, 111);
    Memo1->setReadOnly(true);
    Memo1->setFrameStyle(QFrame::NoFrame);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setFont(FormFont(true));
    QPalette memo = Memo1->palette();
    memo.setColor(QPalette::Base, QColor(255, 255, 0));
    memo.setColor(QPalette::Text, Qt::black);
    Memo1->setPalette(memo);
    Memo1->setPlainText(QString::fromLatin1(kNoticeText));
    // Centre every paragraph of the notice.
    QTextCursor all(Memo1->document());
    // Has to follow setPlainText, which creates the paragraphs. Merging changes the alignment and
    // leaves the other block settings alone.
    all.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    all.mergeBlockFormat(centred);
    Memo1->moveCursor(QTextCursor::Start);

    setTabOrder(Button2, Memo1);

    ApplyMainWindowValues(Skrivo1);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The available area leaves out panels and docks. An area of 1920 by 1040 at the origin
        // has its centre at (959, 519); a 416 by 122 frame then goes to (751, 458).
        QRect area = screen->availableGeometry();
        QRect frame = frameGeometry();
        move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
}

void TprogForm::Button2Click()
{
    close();
}

void TprogForm::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Asks the application to quit with this window instead of waiting for the last open one.
    QCoreApplication::quit();
}
