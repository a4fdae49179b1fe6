// What the progress tests share: running code inside Execute's modal loop,
// loopback peers that keep a send waiting, and reading the drawn bar back.
#pragma once

#include "loopback.h"
#include "progress/Skdialog.h"
#include "progress/skdlg.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Runs Execute; `inside` runs in its modal loop once the window is shown.
// A window still open after `inside` is closed through its cancel button's
// handler, so every test ends.
bool ExecuteWith(SkrivoDialog& dialog, const std::function<void(Tskdlg&)>& inside);

// A listener whose accept queue is full: a connect to it neither completes
// nor fails, so the mail component raises no info event.
class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

// Sender, one recipient, subject and a short text, for 127.0.0.1:port.
void FillMessage(SkrivoDialog& dialog, std::uint16_t port);

// A text of exactly `length` characters with its CR LFs (length >= 2).
TStrings TextOfLength(int length);

// What the paint box shows, panel colour included.
QImage PaintBoxPicture(Tskdlg& window);

// The columns of the paint box's middle row that differ from the panel's
// colour, counted from the left until the first that does not: the width of
// the bar as drawn.
int DrawnBarWidth(Tskdlg& window);

struct InfoRecord {
    TObject* sender;
    SkrivoInfo info;
    std::string addinfo;
};
