#include "notifier_agent.h"

#include <QPointer>
#include <QThread>

#include "platform/messages.h"

#include <sys/epoll.h>
#include <unistd.h>

namespace wsock32 {

NotifierAgent::NotifierAgent(int fd, Handlers handlers)
    : handlers_(std::move(handlers)),
      fd_(fd),
      read_(fd, QSocketNotifier::Read),
      write_(fd, QSocketNotifier::Write)
{
    read_.setEnabled(false);
    write_.setEnabled(false);
    QObject::connect(&read_, &QSocketNotifier::activated, this, [this] {
        if (wantRead_)
            handlers_.readable();
        else
            read_.setEnabled(false);
    });
    QObject::connect(&write_, &QSocketNotifier::activated, this, [this] { handlers_.writable(); });
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, this, [this] { handlers_.expired(); });
}

NotifierAgent::~NotifierAgent()
{
    hangup_.reset();
    if (hangupSet_ >= 0)
        ::close(hangupSet_);
}

bool NotifierAgent::onOwnThread() const { return QThread::currentThread() == thread(); }

void NotifierAgent::setWatching(bool read, bool write, bool hangup)
{
    if (onOwnThread()) {
        apply(read, write, hangup);
        return;
    }
    QMetaObject::invokeMethod(this, [this, read, write, hangup] { apply(read, write, hangup); },
                              Qt::QueuedConnection);
}

void NotifierAgent::apply(bool read, bool write, bool hangup)
{
    // A read notifier no longer wanted stays on until it next fires: each
    // turn off and on again costs the event loop a wake-up, and in a
    // dialogue the reply is read, and the notifier wanted again, before it
    // can fire.
    wantRead_ = read;
    if (read)
        read_.setEnabled(true);
    write_.setEnabled(write);
    if (hangup || hangup_)
        watchHangup(hangup);
}

void NotifierAgent::watchHangup(bool on)
{
    // A read notifier would fire for every pass while unasked data waits;
    // the epoll set becomes readable only when the peer ends or resets.
    if (on && !hangup_) {
        hangupSet_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLRDHUP;
        if (hangupSet_ < 0 || ::epoll_ctl(hangupSet_, EPOLL_CTL_ADD, fd_, &ev) != 0) {
            if (hangupSet_ >= 0)
                ::close(hangupSet_);
            hangupSet_ = -1;
            return;
        }
        hangup_ = std::make_unique<QSocketNotifier>(hangupSet_, QSocketNotifier::Read);
        QObject::connect(hangup_.get(), &QSocketNotifier::activated, this, [this] { handlers_.hungUp(); });
    }
    if (hangup_)
        hangup_->setEnabled(on);
}

void NotifierAgent::stopWatching()
{
    wantRead_ = false;
    read_.setEnabled(false);
    write_.setEnabled(false);
    if (hangup_)
        hangup_->setEnabled(false);
}

void NotifierAgent::queueFlush()
{
    // On its own thread the flush waits until the event loop is about to
    // wait or begins its next pass: no wake-up is needed.
    if (onOwnThread() && RunBeforeWait([agent = QPointer<NotifierAgent>(this)] {
            if (agent)
                agent->handlers_.flush();
        }))
        return;
    QMetaObject::invokeMethod(this, [this] { handlers_.flush(); }, Qt::QueuedConnection);
}

void NotifierAgent::startDeadline(int ms)
{
    QMetaObject::invokeMethod(this, [this, ms] { deadline_.start(ms); },
                              onOwnThread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void NotifierAgent::DisposeLater(NotifierAgent* agent)
{
    if (agent)
        agent->deleteLater();
}

void NotifierAgent::Dispose(NotifierAgent* agent)
{
    if (!agent)
        return;
    if (agent->onOwnThread())
        delete agent;
    else
        agent->deleteLater();
}

} // namespace wsock32
