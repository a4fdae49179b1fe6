// Puts TSendMsg on a D-Bus connection: one virtual object that sees every
// call on its path. Every call the bus delivered for the well-known name
// is served, and its caller becomes a client; the name is given up at the
// first call, so the next caller starts a process of its own. Calls are
// served one at a time, in order, with delayed replies; the server tells
// when every client has let go.
#pragma once

#include "app/send_msg.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class QDBusServiceWatcher;

class AutomationServer : public QDBusVirtualObject {
public:
    struct Settings {
        bool windowsAvailable = true;
        // How long a process nobody binds waits before it reports itself
        // unused; zero waits for ever.
        std::chrono::milliseconds unboundLimit{0};
    };

    AutomationServer(QDBusConnection bus, SkrivoDialog& skrivo1, Settings settings);
    ~AutomationServer() override;

    // Registers the object, then asks for the well-known name. False when
    // the object could not be registered; `nameOwned` tells whether the
    // name was granted.
    bool Start(bool& nameOwned);

    // Called once when the object has no client left: every client has
    // gone and every call has been answered, nobody called within the
    // limit, or the bus itself has gone.
    std::function<void()> onFinished;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    struct QueuedCall {
        QDBusMessage message;
        const MethodEntry* method;
    };

    // May `sender` be served? Adds it to the clients when it may.
    bool Admit(const QString& sender);
    void AddClient(const QString& client);
    void GiveUpName();
    void ClientGone(const QString& name);
    void ServeNext();
    void CheckFinished();
    void Finish();
    void EmitSendFinished(bool accepted);

    QDBusConnection bus_;
    TSendMsg object_;
    Settings settings_;
    // Every connection served, and those of them that have gone.
    QSet<QString> clients_;
    QSet<QString> gone_;
    // The caller of the call being served; its SendFinished goes to it.
    QString current_;
    bool running_ = false;
    bool finished_ = false;
    bool busGone_ = false;
    // The name's state: owned, given up but maybe still on its way to us,
    // or lost. Until the bus says it is lost, a call may still have been
    // addressed to it.
    enum class NameState { Owned, Releasing, Lost } name_ = NameState::Lost;
    std::deque<QueuedCall> queue_;
    std::unique_ptr<QDBusServiceWatcher> clientWatcher_;
    std::unique_ptr<QDBusServiceWatcher> nameWatcher_;
    QTimer unboundTimer_;
    QTimer busCheck_;
};
