// The progress window's status line: one line of plain text (a caller's
// server or address, a file's name), centred; a text wider than the label
// ends in "…" so that its start stays readable.
#pragma once

#include <QLabel>

class TStatusLabel : public QLabel {
public:
    explicit TStatusLabel(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
