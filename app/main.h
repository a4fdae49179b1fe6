// TprogForm: the program's main window, with its notice text, a Close
// button and the dialog component Skrivo1 that SendAMsg sends through.
#pragma once

#include "progress/Skdialog.h"

#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

class TprogForm : public QWidget {
public:
    TprogForm();

    QPushButton* Button2 = nullptr;
    QTextEdit* Memo1 = nullptr;
    SkrivoDialog Skrivo1{nullptr};

    void Button2Click();

protected:
    // Closing the main window ends the program.
    void closeEvent(QCloseEvent* event) override;
};
