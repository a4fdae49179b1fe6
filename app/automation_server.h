// Puts TSendMsg on a D-Bus connection: one virtual object that sees every
// call on its path, binds to the first client that calls one of the
// methods, serves that client's calls one at a time with delayed replies,
// and tells when the client has let go.
#pragma once

#include "app/send_msg.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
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

    // Called once when the object has no client left: the bound client has
    // gone and every call it made has been answered, nobody bound the object
    // within the limit, or the bus itself has gone.
    std::function<void()> onFinished;

    // For the tests: the unique name of the bound client, empty before.
    const QString& Client() const { return client_; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void Bind(const QString& client);
    void ClientGone(const QString& name);
    void ServeNext();
    void CheckFinished();
    void EmitSendFinished(bool accepted);

    QDBusConnection bus_;
    TSendMsg object_;
    Settings settings_;
    QString client_;
    bool clientGone_ = false;
    bool running_ = false;
    bool finished_ = false;
    bool ownsName_ = false;
    std::deque<QDBusMessage> queue_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
    QTimer unboundTimer_;
    QTimer busCheck_;
};
