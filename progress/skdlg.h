// Tskdlg: the small modal window that runs one send (or several over a
// kept-open connection) on its own mail component and shows its progress.
// It is also a message window, so WM_STARTSEND is posted like any other
// window message.
#pragma once

#include "mail/Inetmail.h"
#include "progress/graphics.h"
#include "progress/display.h"
#include "progress/native_window.h"
#include "progress/paint_box.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

constexpr UINT WM_STARTSEND = WM_USER + 3;

// Watchdog ticks, shared by every progress window of the program.
extern std::int32_t TimeOutTicks;

class Tskdlg : public QDialog, public TComponent {
public:
    explicit Tskdlg(TComponent* AOwner);
    ~Tskdlg() override;

    // Controls and components.
    QLabel* Status = nullptr;
    ::Skrivo* Skrivo = nullptr;
    QTimer* Timer = nullptr;
    QLabel* counter = nullptr;
    QPushButton* cancel = nullptr;
    TPanel* Panel1 = nullptr;
    TPaintBox* PaintBox1 = nullptr;

    // Fields, in declared order.
    std::int32_t BarPosition = 0;
    std::int32_t BarTotal = 0;
    TNotifyEvent OnSetupNextMessage;
    std::function<void()> ReloadSettings;
    std::string ConnectingText;
    std::string ConnectedText;
    std::string SendingText;
    std::string RecipientText;
    std::string AttachmentText;
    TColor BarColor = 0;
    TSkrivoInfoEvent OnSkrivoInfo;

    // The window's message window.
    HWND Handle = 0;

    // Where the window's outer top-left corner goes for an outer size; set
    // by Execute. PlaceOuterFrame puts it there, and again once the window
    // manager has framed the window, when the outer size is known.
    std::function<QPoint(const QSize& outer)> OuterPosition;
    void PlaceOuterFrame();

    // Handlers.
    void FormShow(TObject* Sender);
    void WMStartSend(TMessage& Message);
    void SkrivoMailInfo(TObject* Sender, SkrivoInfo info, const std::string& addinfo);
    void SkrivoDone(TObject* Sender);
    void PaintBox1Paint(QPainter& Canvas);
    void cancelClick(TObject* Sender);
    void TimerTimer(TObject* Sender);

    // Whether the server accepted every message that this window sent (a
    // message sent again counts once).
    bool EveryMessageAccepted() const { return everyAccepted_; }

    // How often the bar was drawn and the counter text set (for benchmarks).
    std::int64_t BarDraws = 0;
    std::int64_t CounterSets = 0;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The window manager's close acts as the cancel button, even where the
    // button is not shown.
    void closeEvent(QCloseEvent* event) override;
    // Escape does not end a send.
    void reject() override {}

private:
    void WndProc(TMessage& Message);
    // Sends the message now in the mail component, with its own bar.
    void StartMessage();
    // Runs PaintBox1Paint at once when the bar's picture would change.
    void DrawBar();
    // Shows the latest counter text at most once per frame; FlushCounter
    // shows what is still pending (the frame timer calls it).
    void SetCounterText(const std::string& text);
    void FlushCounter();
    void ShowCounterText();
    void StartCounterFrame();

    std::unique_ptr<TNativeWindowWatch> nativeWatch_;
    bool framePlaced_ = false; // placed with the window manager's frame
    int placeRequests_ = 0;    // moves asked of the window manager
    static constexpr int kMaxPlaceRequests = 3;
    bool reused_ = false;       // the message started on a kept-open connection
    bool replied_ = false;      // the server has answered for this message
    bool retried_ = false;      // this message already went once more
    bool everyAccepted_ = true;

    std::int32_t drawnWidth_ = -1;
    // Positions that keep the drawn picture for the box and total it was
    // drawn with.
    TBarRange drawnRange_;
    std::int32_t drawnTotal_ = 0;
    std::int32_t drawnBoxWidth_ = 0;
    bool watchdogStopped_ = false;
    std::string counterPending_;
    bool counterDirty_ = false;
    QTimer* counterFlush_ = nullptr;
    bool counterFrame_ = false; // counterFlush_ runs
};
