#include "progress/skdlg.h"

#include "mail/file_name.h"
#include "progress/qt_mapping.h"
#include "progress/status_label.h"

#include <QCloseEvent>
#include <QShowEvent>

#include <chrono>

std::int32_t TimeOutTicks = 0;

namespace {

// About one frame of a display: a person sees no more counter texts than this.
constexpr std::chrono::milliseconds kCounterFrame{16};

} // namespace

Tskdlg::Tskdlg(TComponent* AOwner) : QDialog(nullptr), TComponent(AOwner)
{
    setObjectName("skdlg");
    // The program ends with its main window, not when this window closes
    // as the last one shown (a send for an automation client).
    setAttribute(Qt::WA_QuitOnClose, false);

    Status = new TStatusLabel(this);

    Skrivo = new ::Skrivo(this);
    Skrivo->SetSMTP_Port(25);
    Skrivo->KeepConnectionOpen = false;
    Skrivo->TimeoutConnect = 30;
    Skrivo->TimeoutArp = 20;

    Timer = new QTimer(this);
    Timer->setInterval(60000);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(this); });
    Timer->start();

    counter = new QLabel(this);
    // Shown as it is, never as markup.
    counter->setTextFormat(Qt::PlainText);
    counter->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    cancel = new QPushButton(this);
    connect(cancel, &QPushButton::clicked, this, [this] { cancelClick(this); });

    Panel1 = new TPanel(this);
    PaintBox1 = new TPaintBox(Panel1);
    PaintBox1->OnPaint = [this](QPainter& canvas) { PaintBox1Paint(canvas); };

    counterFlush_ = new QTimer(this);
    counterFlush_->setSingleShot(true);
    connect(counterFlush_, &QTimer::timeout, this, [this] { FlushCounter(); });

    Handle = AllocateHWnd([this](TMessage& m) { WndProc(m); });

    nativeWatch_ = std::make_unique<TNativeWindowWatch>(*this);
    // Gone from the screen, the window could no longer be cancelled: its
    // destruction cancels the send. Both run after the event has reached Qt.
    nativeWatch_->OnDestroyed = [this] {
        QMetaObject::invokeMethod(this, [this] { if (isVisible()) cancelClick(this); }, Qt::QueuedConnection);
    };
    nativeWatch_->OnFrameChanged = [this] {
        QMetaObject::invokeMethod(this, [this] { PlaceOuterFrame(); }, Qt::QueuedConnection);
    };
}

Tskdlg::~Tskdlg()
{
    nativeWatch_.reset();
    // Whatever the mail component still has pending (its done message, a
    // connection) goes with it, and no event of it reaches this window.
    Skrivo->OnMailInfo = nullptr;
    Skrivo->OnDone = nullptr;
    delete Skrivo;
    Skrivo = nullptr;
    DeallocateHWnd(Handle);
}

void Tskdlg::WndProc(TMessage& Message)
{
    if (Message.Msg == WM_STARTSEND)
        WMStartSend(Message);
    else
        Message.Result = DefWindowProcA(Handle, Message.Msg, Message.WParam, Message.LParam);
}

bool Tskdlg::event(QEvent* event)
{
    const bool handled = QDialog::event(event);
    // A new native window gets Qt's title for an empty one.
    if (event->type() == QEvent::WinIdChange)
        SetNativeTitle(*this, windowTitle());
    return handled;
}

void Tskdlg::closeEvent(QCloseEvent* event)
{
    if (isVisible())
        cancelClick(this);
    event->accept();
}

void Tskdlg::PlaceOuterFrame()
{
    if (!OuterPosition || framePlaced_)
        return;
    // On X the window manager's own account of its frame; Qt's may still be
    // the unframed one. Placed when the frame is where it belongs; a window
    // manager that does not move it is asked a few times only.
    if (const std::optional<QRect> framed = OuterFrame(*this)) {
        const QPoint corner = OuterPosition(framed->size());
        framePlaced_ = framed->topLeft() == corner || placeRequests_ >= kMaxPlaceRequests;
        if (framePlaced_)
            return;
        ++placeRequests_;
        if (!MoveOuterFrame(*this, corner))
            move(corner);
        return;
    }
    const QRect outer = frameGeometry();
    // Until the window manager has framed the window its outer size is the
    // client area's.
    framePlaced_ = outer.size() != size();
    const QPoint corner = OuterPosition(outer.size());
    if (outer.topLeft() != corner)
        move(corner);
}

void Tskdlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow(this);
}

void Tskdlg::FormShow(TObject*)
{
    BarPosition = 0;
    PaintBox1->Repaint();
    Skrivo->OnMailInfo = [this](TObject* s, SkrivoInfo info, const std::string& addinfo) {
        SkrivoMailInfo(s, info, addinfo);
    };
    Skrivo->OnDone = [this](TObject* s) { SkrivoDone(s); };
    Status->setText(Shown(ConnectingText + " " + Skrivo->SMTP_Server(), Skrivo->Charset));
    PostMessage(Handle, WM_STARTSEND, 0, 0);
}

void Tskdlg::WMStartSend(TMessage&)
{
    StartMessage();
}

void Tskdlg::StartMessage()
{
    BarTotal = TextLength(Skrivo->MailText());
    reused_ = Skrivo->Connected;
    replied_ = false;
    Skrivo->SetAction(TMailAction::Send_Mail);
}

void Tskdlg::SkrivoMailInfo(TObject* Sender, SkrivoInfo info, const std::string& addinfo)
{
    if (!watchdogStopped_) {
        Timer->stop();
        watchdogStopped_ = true;
    }
    if (OnSkrivoInfo)
        OnSkrivoInfo(Sender, info, addinfo);
    // The blank stands for the kept connection's greeting; a first 421 on
    // it is the server ending the connection, not an answer.
    if (info == skTraceIn && addinfo != " " && !(reused_ && !replied_ && addinfo.rfind("421", 0) == 0))
        replied_ = true;
    switch (info) {
    case skServerConnected:
        Status->setText(Shown(ConnectedText + " " + addinfo, Skrivo->Charset));
        break;
    case skAttachmentName:
        Status->setText(Shown(AttachmentText + " " + FileNamePart(addinfo), Skrivo->Charset));
        BarTotal = 1;
        BarPosition = 0;
        DrawBar();
        break;
    case skAttachmentSize:
        BarTotal = CountValue(addinfo);
        DrawBar();
        break;
    case skAttachmentBytes:
        BarPosition = CountValue(addinfo);
        DrawBar();
        SetCounterText(addinfo);
        break;
    case skRecipient:
        Status->setText(Shown(RecipientText + " " + addinfo, Skrivo->Charset));
        break;
    case skSendingMessage:
        Status->setText(Shown(SendingText, Skrivo->Charset));
        BarPosition = CountValue(addinfo);
        DrawBar();
        SetCounterText(addinfo);
        break;
    default:
        break;
    }
}

void Tskdlg::DrawBar()
{
    // Most progress events leave the picture as it is; they cost one compare.
    if (BarTotal == drawnTotal_ && PaintBox1->width() == drawnBoxWidth_ && drawnRange_.Contains(BarPosition))
        return;
    if (VisibleBarWidth(PaintBox1->width(), BarPosition, BarTotal) != drawnWidth_)
        PaintBox1->Repaint();
}

void Tskdlg::PaintBox1Paint(QPainter& Canvas)
{
    ++BarDraws;
    const int boxWidth = PaintBox1->width();
    drawnWidth_ = VisibleBarWidth(boxWidth, BarPosition, BarTotal);
    drawnRange_ = SamePictureRange(boxWidth, BarTotal, drawnWidth_);
    drawnTotal_ = BarTotal;
    drawnBoxWidth_ = boxWidth;
    if (drawnWidth_ == 0)
        return;
    // A rectangle from (0, 0) to (W, height): outline on its last column and
    // row, as a 1-pixel pen draws it, filled inside; the box clips the rest.
    Canvas.setPen(QPen(Qt::black, 1));
    Canvas.setBrush(ToQColor(BarColor));
    Canvas.drawRect(0, 0, drawnWidth_ - 1, PaintBox1->height() - 1);
}

void Tskdlg::SkrivoDone(TObject*)
{
    // Closed already (cancel, watchdog, the window manager): the end of the
    // aborted send changes nothing, even where a nested loop delivers it.
    if (!isVisible())
        return;
    FlushCounter();
    const bool accepted = Skrivo->MessageAccepted;
    // The kept-open connection ended before this message's first reply: the
    // server never took it, so it goes once more, over a new connection,
    // with the settings it had (the failed send emptied the recipients).
    if (!accepted && reused_ && !replied_ && !retried_ && !Skrivo->Connected) {
        retried_ = true;
        if (ReloadSettings)
            ReloadSettings();
        BarPosition = 0;
        PaintBox1->Repaint();
        StartMessage();
        return;
    }
    everyAccepted_ = everyAccepted_ && accepted;
    if (Skrivo->KeepConnectionOpen && OnSetupNextMessage) {
        Timer->stop();
        OnSetupNextMessage(this);
        if (ReloadSettings)
            ReloadSettings();
        retried_ = false;
        BarPosition = 0;
        PaintBox1->Repaint();
        StartMessage();
        return;
    }
    done(1);
}

void Tskdlg::cancelClick(TObject*)
{
    Skrivo->SetAction(TMailAction::Cancel_Skrivo);
    done(2);
}

void Tskdlg::TimerTimer(TObject*)
{
    ++TimeOutTicks;
    if (TimeOutTicks >= 10) {
        Skrivo->SetAction(TMailAction::Cancel_Skrivo);
        // No stray tick may count against the next window.
        Timer->stop();
        done(1);
        TimeOutTicks = 0;
    }
}

void Tskdlg::SetCounterText(const std::string& text)
{
    counterPending_ = text;
    counterDirty_ = true;
    // The first text shows at once; while the frame that follows it runs,
    // later texts only replace the pending one.
    if (!counterFrame_) {
        ShowCounterText();
        StartCounterFrame();
    }
}

void Tskdlg::FlushCounter()
{
    counterFrame_ = false;
    if (counterDirty_) {
        ShowCounterText();
        StartCounterFrame();
    }
}

void Tskdlg::StartCounterFrame()
{
    counterFrame_ = true;
    counterFlush_->start(kCounterFrame);
}

void Tskdlg::ShowCounterText()
{
    counterDirty_ = false;
    ++CounterSets;
    const QString text = Latin1(counterPending_);
    counter->setText(text);
    // The counter sizes itself to its text, keeping its left edge.
    const QFontMetrics fm(counter->font());
    counter->resize(fm.horizontalAdvance(text), fm.height());
}
