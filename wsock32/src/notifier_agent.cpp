#include "notifier_agent.h"

#include <QThread>

namespace wsock32 {

NotifierAgent::NotifierAgent(int fd, Handlers handlers)
    : handlers_(std::move(handlers)),
      read_(fd, QSocketNotifier::Read),
      write_(fd, QSocketNotifier::Write)
{
    read_.setEnabled(false);
    write_.setEnabled(false);
    QObject::connect(&read_, &QSocketNotifier::activated, this, [this] { handlers_.readable(); });
    QObject::connect(&write_, &QSocketNotifier::activated, this, [this] { handlers_.writable(); });
}

bool NotifierAgent::onOwnThread() const { return QThread::currentThread() == thread(); }

void NotifierAgent::setWatching(bool read, bool write)
{
    if (onOwnThread()) {
        apply(read, write);
        return;
    }
    QMetaObject::invokeMethod(this, [this, read, write] { apply(read, write); }, Qt::QueuedConnection);
}

void NotifierAgent::apply(bool read, bool write)
{
    read_.setEnabled(read);
    write_.setEnabled(write);
}

void NotifierAgent::queueFlush()
{
    QMetaObject::invokeMethod(this, [this] { handlers_.flush(); }, Qt::QueuedConnection);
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
