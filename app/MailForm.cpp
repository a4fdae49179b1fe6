/*
 * Builds the compose window in code and turns its fields into one call to ComposeSend. Send
 * gathers the recipient, the subject and the lines and hands over callbacks for sending and for
 * message boxes. The window is accepted only when that call returns true, and otherwise stays
 * open. Accepting and rejecting both end in done, which marks the form for deletion before the
 * base class closes it.
 */
#include "app/MailForm.h"

#include "app/form_font.h"
#include "app/stored_values.h"
#include "progress/native_window.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QResizeEvent>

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
        // A button in a QDialog is auto-default unless told otherwise, and Enter in the To or
        // Subject field would then press Send.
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

// The panel keeps its 73 pixels and the text gets the rest: a client height of 273 leaves it 200.
// Below 73 the difference would be negative, so it stops at 0.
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
    // QDialog answers this key with reject, so it is consumed before the base class sees it.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// exec blocks until the box is closed, so ComposeSend starts its second attempt only after "Please
// wait" has been dismissed.
void TSkrivoForm::ShowMessage(const std::string& text)
{
    // The text may hold what the user typed: shown as typed, never as markup.
    QMessageBox box(QMessageBox::Information, windowTitle(), QString::fromStdString(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TSkrivoForm::SendBtnClick()
{
    const std::string to = ToEdt->text().trimmed().toStdString();
    const std::string subject = SubjectEdt->text().toStdString();
    const std::string text = Memo1->toPlainText().toStdString();
    std::vector<std::string> lines;
    // An empty text gives no lines, where the split alone would give one empty line. A text of
    // "a", an empty line and "b" gives all three.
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

// The attribute must be set before QDialog::done, which closes the window and has it deleted;
// hence the form has to be created with new.
void TSkrivoForm::done(int result)
{
    FormClose();
    QDialog::done(result);
}
