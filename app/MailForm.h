// TSkrivoForm: the compose window that NewMsg and NewMsgChngCaption open,
// with To and Subject fields, the text, Send and Cancel. Always shown
// modally; it destroys itself once closed.
#pragma once

#include "app/compose_send.h"
#include "progress/Skdialog.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>

class TSkrivoForm : public QDialog {
public:
    explicit TSkrivoForm(QWidget* parent = nullptr);

    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* ToEdt = nullptr;
    QLineEdit* SubjectEdt = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* SendBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    SkrivoDialog SkrivoDialog1{nullptr};

    // Told the result of every send attempt.
    std::function<void(bool)> OnAttemptFinished;

    void SendBtnClick();
    void CancelBtnClick();
    void FormClose();

    static constexpr int kPanelHeight = 73;

protected:
    void done(int result) override;
    void resizeEvent(QResizeEvent* event) override;
    // Escape does not throw the typed message away.
    void keyPressEvent(QKeyEvent* event) override;
    // An empty title (an empty caption from the caller) stays empty.
    void showEvent(QShowEvent* event) override;

private:
    void ShowMessage(const std::string& text);

    ComposeSend send_;
};
