// Acts on the windows while they run their own modal loops: a timer that
// looks at the top-level windows every few milliseconds and answers message
// boxes, so that a test can play the user.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class WindowDriver : public QObject {
public:
    WindowDriver();
    ~WindowDriver() override;

    // Called as each window is shown, however briefly it stays.
    std::function<void(QWidget*)> onShown;

    // Called on every tick; must not block (start modal work with
    // QTimer::singleShot).
    std::function<void()> onTick;
    // Texts of the message boxes seen as the user sees them (markup
    // rendered, when the box takes its text as markup), each answered with OK.
    std::vector<std::string> messageBoxes;

    template <class W>
    static W* Find()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<W*>(w); found && found->isVisible())
                return found;
        return nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Tick();
    QTimer timer_;
};

double MonotonicSeconds();
