#include "app/MailForm.h"

#include "app/form_font.h"
#include "app/stored_values.h"
#include "progress/native_window.h"
#include "progress/qt_mapping.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QResizeEvent>

namespace {

// False when `s` holds a character that ISO-8859-1 cannot hold.
bool ToLatin1(const QString& s, std::string& out)
{
    for (QChar c : s)
        if (c.unicode() > 0xFF)
            return false;
    out = s.toLatin1().toStdString();
    return true;
}

} // namespace

TSkrivoForm::TSkrivoForm(QWidget* parent) : QDialog(parent, Qt::Window)
{
    setObjectName("SkrivoForm");
    setWindowTitle("Skrivo OLE Server");
    setFont(FormFont(false));
    setSizeGripEnabled(false);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);

    Label1 = new QLabel("To:", Panel1);
    Label1->setObjectName("Label1");
    Label1->move(8, 16);
    Label2 = new QLabel("Subject:", Panel1);
    Label2->setObjectName("Label2");
    Label2->move(8, 48);
    for (QLabel* l : {Label1, Label2}) {
        l->setTextFormat(Qt::PlainText);
        l->setFont(FormFont(true));
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Qt::black);
        l->setPalette(p);
        l->adjustSize();
    }

    ToEdt = new QLineEdit(Panel1);
    ToEdt->setObjectName("ToEdt");
    ToEdt->setGeometry(80, 8, 273, 21);
    SubjectEdt = new QLineEdit(Panel1);
    SubjectEdt->setObjectName("SubjectEdt");
    SubjectEdt->setGeometry(80, 40, 273, 21);

    SendBtn = new QPushButton("Send", Panel1);
    SendBtn->setObjectName("SendBtn");
    SendBtn->setGeometry(388, 8, 75, 25);
    CancelBtn = new QPushButton("Cancel", Panel1);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setGeometry(388, 40, 75, 25);
    for (QPushButton* b : {SendBtn, CancelBtn}) {
        b->setFocusPolicy(Qt::ClickFocus);  // skipped by Tab
        b->setAutoDefault(false);
    }
    connect(SendBtn, &QPushButton::clicked, this, [this] { SendBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    // Tab leaves the text for the To field, as in the fields above.
    Memo1->setTabChangesFocus(true);

    setTabOrder(ToEdt, SubjectEdt);
    setTabOrder(SubjectEdt, Memo1);

    ApplyComposeWindowValues(SkrivoDialog1);

    // Outer 478 x 300 at (308, 240): the client area is what remains inside
    // the frame, so that the text area is 470 x 200 below the panel.
    resize(470, 273);
    move(308, 240);
    SubjectEdt->setFocus();
}

void TSkrivoForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    const QSize s = event->size();
    Panel1->setGeometry(0, 0, s.width(), kPanelHeight);
    Memo1->setGeometry(0, kPanelHeight, s.width(), std::max(0, s.height() - kPanelHeight));
}

void TSkrivoForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Now that the native window exists.
    SetNativeTitle(*this, windowTitle());
}

void TSkrivoForm::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TSkrivoForm::ShowMessage(const std::string& text)
{
    // The text may hold what the user typed: shown as typed, never as markup.
    QMessageBox box(QMessageBox::Information, windowTitle(), Latin1(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TSkrivoForm::SendBtnClick()
{
    // Mail goes out as ISO-8859-1: a character beyond it would be sent as
    // "?", so the user hears of it before anything is sent.
    std::string to, subject, text;
    if (!ToLatin1(ToEdt->text().trimmed(), to) || !ToLatin1(SubjectEdt->text(), subject) ||
        !ToLatin1(Memo1->toPlainText(), text)) {
        ShowMessage(kNotLatin1);
        return;
    }
    std::vector<std::string> lines;
    if (!text.empty()) {
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(text.substr(start, nl - start));
        lines.push_back(text.substr(start));
    }
    ComposeSteps steps;
    steps.execute = [this] { return SkrivoDialog1.Execute(); };
    steps.showMessage = [this](const std::string& text) { ShowMessage(text); };
    steps.attemptFinished = OnAttemptFinished;
    if (send_.Send(SkrivoDialog1, to, subject, lines, steps))
        accept();
}

void TSkrivoForm::CancelBtnClick()
{
    reject();
}

void TSkrivoForm::FormClose()
{
    setAttribute(Qt::WA_DeleteOnClose);
}

void TSkrivoForm::done(int result)
{
    FormClose();
    QDialog::done(result);
}
