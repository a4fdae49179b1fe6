/*
 * Turns the settings held by a SkrivoDialog into a modal progress window that sends the mail, and
 * reports whether it was accepted. Execute creates the form, gives it its look, lays it out, hands
 * over the connection settings once and then runs it. The layout calls back into MeasureText,
 * which reads the form's font, so ProgressForm and that font must be set first. The message
 * settings have their own method because the form can ask for them again while it runs.
 */
#include "progress/Skdialog.h"

#include "progress/layout.h"
#include "progress/native_window.h"
#include "progress/qt_mapping.h"
#include "progress/skdlg.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <memory>

namespace {

// The order is the index by which the lines are read: 0 to 4 become the form's progress texts, 5
// the button's caption.
const char* const kDefaultLanguageStrings[6] = {
    "Connecting to", "Connected to", "Recipient #", "Sending Mail", "Attachment", "Cancel",
};

void Place(QWidget* control, const TControlBox& box)
{
    control->setGeometry(box.Left, box.Top, box.Width, box.Height);
    control->setVisible(box.Visible);
}

} // namespace

SkrivoDialog::SkrivoDialog(TComponent* AOwner) : TComponent(AOwner)
{
    // The other values after construction are the members' own.
    for (const char* line : kDefaultLanguageStrings)
        languageStrings_.Add(line);
    TimeOutTicks = 0;
}

SkrivoDialog::~SkrivoDialog() = default;

TSize SkrivoDialog::MeasureText(const std::string& text) const
{
    // The height is that of a line in the font, so an empty text still has the full height. The
    // width is taken after the charset conversion, as that is the text displayed.
    const QFontMetrics fm(ProgressForm ? ProgressForm->font() : ToQFont(font_));
    return {fm.horizontalAdvance(Shown(text, Charset)), fm.height()};
}

bool SkrivoDialog::Execute()
{
    // The window goes, whatever happens from here on, before Execute returns
    // or its failure reaches the caller.
    auto form = std::make_unique<Tskdlg>(nullptr);
    // Declared after form and therefore destroyed before it: ProgressForm is nullptr again by the
    // time the window is deleted, also when an exception leaves Execute.
    struct Clear {
        Tskdlg*& slot;
        ~Clear() { slot = nullptr; }
    } clear{ProgressForm};
    ProgressForm = form.get();

    form->setWindowFlags(BorderFlags(Border));

    QPalette palette = form->palette();
    palette.setColor(QPalette::Window, ToQColor(Color));
    palette.setColor(QPalette::WindowText, ToQColor(font_.Color));
    palette.setColor(QPalette::ButtonText, ToQColor(font_.Color));
    form->setPalette(palette);
    form->setAutoFillBackground(true);
    form->setFont(ToQFont(font_));

    form->Panel1->resize(StatusBarWidth, StatusBarHeight);

    const TSkrivoLayout layout = LayOutProgressWindow(Options, languageStrings_, StatusBarWidth, StatusBarHeight,
                                                      [this](const std::string& t) { return MeasureText(t); });
    if (IsSizeable(Border))
        form->resize(layout.ClientWidth, layout.ClientHeight);
    else
        form->setFixedSize(layout.ClientWidth, layout.ClientHeight);
    Place(form->Status, layout.Status);
    Place(form->Panel1, layout.Panel1);
    // One pixel smaller than the panel on each side: the default panel of 200 by 18 gives 198 by
    // 16.
    form->PaintBox1->setGeometry(1, 1, layout.Panel1.Width - 2, layout.Panel1.Height - 2);
    Place(form->counter, layout.counter);
    form->cancel->setText(Shown(layout.CancelCaption, Charset));
    Place(form->cancel, layout.cancel);

    if (Position == Custom) {
        const QPoint corner(WindowLeft, WindowTop);
        // The corner is captured by value, so changing WindowLeft or WindowTop during the run does
        // not move this window.
        form->OuterPosition = [corner](const QSize&) { return corner; };
    } else {
        // A function of the outer size, because the frame may become known only later. On an
        // available area of 1920 by 1040 at the origin, a window of 220 by 120 goes to (850, 460).
        form->OuterPosition = [](const QSize& outer) {
            const QScreen* screen = QGuiApplication::primaryScreen();
            const QRect area = screen ? screen->availableGeometry() : QRect();
            return QPoint(area.left() + (area.width() - outer.width()) / 2,
                          area.top() + (area.height() - outer.height()) / 2);
        };
    }
    // The native window first, so that its frame counts where the platform
    // knows it already; the window places itself again once framed.
    form->winId();
    // An empty caption stays an empty title, not the program's name.
    SetNativeTitle(*form, Shown(Caption, Charset));
    form->PlaceOuterFrame();

    form->OnSetupNextMessage = OnSetupNextMessage;

    // Only the low 16 bits count as the port: 65561 becomes 25.
    form->Skrivo->SetSMTP_Port(static_cast<std::uint16_t>(SMTP_Port & 0xFFFF));
    form->Skrivo->SetSMTP_Server(SMTP_Server);
    form->Skrivo->Tls = Tls;
    form->Skrivo->Auth = Auth;
    form->Skrivo->ExtendedGreeting = ExtendedGreeting;
    CopyMailSettings();
    // The captured dialog outlives the callback, since the form is gone before Execute returns.
    form->ReloadSettings = [this] { CopyMailSettings(); };
    form->OnSkrivoInfo = OnSkrivoInfo;

    // Read before the form runs, so that a list that is too short fails while nothing has been
    // sent.
    form->ConnectingText = CheckedLine(languageStrings_, 0);
    form->ConnectedText = CheckedLine(languageStrings_, 1);
    form->RecipientText = CheckedLine(languageStrings_, 2);
    form->SendingText = CheckedLine(languageStrings_, 3);
    form->AttachmentText = CheckedLine(languageStrings_, 4);

    form->BarColor = StatusBarColor;
    form->Panel1->SetColor(ToQColor(StatusBarBackground));

    form->exec();

    // A batch counts as accepted only when every message of it was.
    return form->Skrivo->MessageAccepted && form->EveryMessageAccepted();
}

void SkrivoDialog::CopyMailSettings()
{
    // Without a running window there is no mail component to fill. Server, port, Tls, Auth and
    // ExtendedGreeting are absent below: changing them during a run does not reach the form.
    if (!ProgressForm)
        return;
    ::Skrivo& mail = *ProgressForm->Skrivo;
    mail.FROM_Name = FROM_Name;
    mail.FROM_Address = FROM_Address;
    mail.TO_Name = TO_Name;
    mail.TO_Address = TO_Address;
    mail.Subject = Subject;
    mail.SetMailText(mailText_);
    mail.SetAttachments(attachments_);
    mail.SetHeaders(headers_);
    mail.OnFeedData = OnSkrivoFeedData;
    mail.KeepConnectionOpen = KeepConnectionOpen;
    mail.Charset = Charset;
    mail.ReplyTimeout = ReplyTimeout;
    mail.SetListTo(listTo_);
    mail.SetListcc(listcc_);
    mail.SetListBcc(listBcc_);
}
