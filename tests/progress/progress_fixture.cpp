/*
 * Holds a running progress dialog still so that tests can inspect it. FillMessage prepares a
 * message for a loopback port, StalledListener keeps a connect to its port waiting, and
 * ExecuteWith runs the modal Execute, calls the test once the window is visible and cancels it
 * afterwards. PaintBoxPicture and DrawnBarWidth read pixels from that live window, so they belong
 * inside the callback.
 */
#include "progress_fixture.h"

#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

bool ExecuteWith(SkrivoDialog& dialog, const std::function<void(Tskdlg&)>& inside)
{
    // Polls until the window is shown: the first pass of the modal loop may
    // come before that, inside show().
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        Tskdlg* w = dialog.ProgressForm;
        if (!w || !w->isVisible())
            return;
        // Stopped first: a callback that pumps events would otherwise be entered again by the next
        // tick.
        poll.stop();
        inside(*w);
        // Reads the pointer afresh, since the callback may already have ended the window.
        if (dialog.ProgressForm && dialog.ProgressForm->isVisible())
            dialog.ProgressForm->cancelClick(dialog.ProgressForm);
    });
    poll.start();
    return dialog.Execute();
}

StalledListener::StalledListener()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Backlog 0 leaves room for one connection, which the filler takes; the
    // kernel then drops every further SYN and the connect keeps waiting.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 0) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof a;
    // The address was bound with port 0, so the kernel chose a free port; this reads it back.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("the filler connection failed");
}

StalledListener::~StalledListener()
{
    ::close(filler_);
    ::close(listener_);
}

void FillMessage(SkrivoDialog& dialog, std::uint16_t port)
{
    dialog.Caption = "Sending";
    dialog.SMTP_Server = "127.0.0.1";
    dialog.SMTP_Port = port;
    dialog.FROM_Name = "Ann Sender";
    dialog.FROM_Address = "ann@example.test";
    dialog.TO_Name = "Bob";
    dialog.TO_Address = "bob@example.test";
    dialog.Subject = "progress";
    TStrings text;
    text.Add("Hello Bob,");
    text.Add("a short text.");
    dialog.SetMailText(text);
}

TStrings TextOfLength(int length)
{
    TStrings text;
    int left = length;
    while (left >= 2) {
        int take = std::min(left, 72);
        // Each line counts two extra for its line break, so a remainder of 1 could not be filled.
        // For 73 the lines take 71 and 2 instead of 72 and 1.
        if (left - take == 1)
            --take;
        text.Add(std::string(static_cast<std::size_t>(take - 2), 'x'));
        left -= take;
    }
    return text;
}

QImage PaintBoxPicture(Tskdlg& window)
{
    // Through the panel: the box paints only the bar, the panel the rest.
    const QRect box = window.PaintBox1->geometry();
    return window.Panel1->grab().toImage().copy(box);
}

int DrawnBarWidth(Tskdlg& window)
{
    const QImage picture = PaintBoxPicture(window);
    const QRgb background = window.Panel1->palette().color(QPalette::Window).rgb();
    const int y = picture.height() / 2;
    int w = 0;
    // Counts along the middle row from the left up to the first background pixel; a full bar gives
    // the picture's width.
    while (w < picture.width() && picture.pixel(w, y) != background)
        ++w;
    return w;
}
