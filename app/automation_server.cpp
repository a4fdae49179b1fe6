/*
 * Serves one automation object to D-Bus callers and reports when it is no longer needed.
 * handleMessage answers the standard interfaces at once; for the object's own methods Admit first
 * decides on the sender, then the call is queued and ServeNext runs it from the event loop.
 * Clients are kept by bus name in clients_, and also in gone_ once they leave; CheckFinished
 * compares the two and ends in Finish. The state in name_ decides whether a new sender is still
 * let in.
 */
#include "app/automation_server.h"

#include "app/class_record.h"
#include "app/dbus_value_qt.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace {

const QString kInterface = QString::fromLatin1(class_record::kInterface);
const QString kPath = QString::fromLatin1(class_record::kObjectPath);
const QString kBusName = QString::fromLatin1(class_record::kBusName);

} // namespace

AutomationServer::AutomationServer(QDBusConnection bus, SkrivoDialog& skrivo1, Settings settings)
    : bus_(bus),
      object_(skrivo1, settings.windowsAvailable, [this](bool accepted) { EmitSendFinished(accepted); }),
      settings_(settings)
{
    unboundTimer_.setSingleShot(true);
    QObject::connect(&unboundTimer_, &QTimer::timeout, this, [this] {
        if (clients_.isEmpty())
            Finish();
    });
}

namespace {

// How often the connection to the bus is looked at.
constexpr std::chrono::seconds kBusCheckPeriod{2};

} // namespace

AutomationServer::~AutomationServer()
{
    bus_.unregisterObject(kPath);
    if (name_ == NameState::Owned)
        bus_.unregisterService(kBusName);
}

bool AutomationServer::Start(bool& nameOwned)
{
    nameOwned = false;
    // The object goes on the bus before the name is asked for: a call to the name can arrive as
    // soon as it is granted and must find the object there.
    if (!bus_.registerVirtualObject(kPath, this, QDBusConnection::SingleNode))
        return false;
    nameOwned = bus_.registerService(kBusName);
    name_ = nameOwned ? NameState::Owned : NameState::Lost;
    if (settings_.unboundLimit.count() > 0)
        unboundTimer_.start(settings_.unboundLimit);
    // Without its bus nobody can reach the object any more.
    QObject::connect(&busCheck_, &QTimer::timeout, this, [this] {
        if (bus_.isConnected())
            return;
        busCheck_.stop();
        unboundTimer_.stop();
        // Makes CheckFinished stop waiting for clients; a running or queued call is still finished
        // first.
        busGone_ = true;
        CheckFinished();
    });
    busCheck_.start(kBusCheckPeriod);
    return true;
}

QString AutomationServer::introspect(const QString&) const
{
    // The interface part only; Qt adds the node around it.
    const QString xml = QString::fromStdString(IntrospectionXml());
    const qsizetype from = xml.indexOf(QLatin1String("  <interface name=\"") + kInterface);
    // The 13 covers the twelve characters of the closing tag and one character after it.
    const qsizetype to = xml.indexOf(QLatin1String("</interface>"), from) + 13;
    return xml.mid(from, to - from);
}

// current_ is set only while ServeNext handles a call, so an outcome that comes at another time is
// dropped.
void AutomationServer::EmitSendFinished(bool accepted)
{
    // The outcome is the caller's business only.
    if (current_.isEmpty())
        return;
    QDBusMessage signal =
        QDBusMessage::createTargetedSignal(current_, kPath, kInterface, QStringLiteral("SendFinished"));
    signal << accepted;
    bus_.send(signal);
}

// Returning true tells Qt that the message has been dealt with, and false leaves the answer to Qt.
// Each path that returns true therefore either sends a reply or queues the call for one.
bool AutomationServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString iface = message.interface();
    const QString member = message.member();
    if (iface == QLatin1String("org.freedesktop.DBus.Introspectable") && member == QLatin1String("Introspect")) {
        connection.send(message.createReply(QString::fromStdString(IntrospectionXml())));
        return true;
    }
    if (iface == QLatin1String("org.freedesktop.DBus.Peer")) {
        if (member == QLatin1String("Ping")) {
            connection.send(message.createReply());
            return true;
        }
        if (member == QLatin1String("GetMachineId")) {
            connection.send(message.createReply(QString::fromLatin1(QDBusConnection::localMachineId())));
            return true;
        }
    }
    if (iface == QLatin1String("org.freedesktop.DBus.Properties")) {
        // The object has no properties.
        if (member == QLatin1String("GetAll"))
            connection.send(message.createReply(QVariant::fromValue(QVariantMap())));
        else
            connection.send(message.createErrorReply(QDBusError::UnknownProperty,
                                                     QStringLiteral("SkrivOLE.SendMsg has no properties")));
        return true;
    }
    const MethodEntry* method =
        (iface.isEmpty() || iface == kInterface) ? FindMethod(member.toStdString()) : nullptr;
    if (!method) {
        connection.send(message.createErrorReply(
            QDBusError::UnknownMethod, QStringLiteral("No such method '%1' in interface '%2' at object path '%3'")
                                           .arg(member, iface, message.path())));
        return true;
    }

    if (!Admit(message.service())) {
        connection.send(message.createErrorReply(QDBusError::AccessDenied,
                                                 QStringLiteral("This SkrivOLE.SendMsg object serves another "
                                                                "client; call the name SkrivOLE.SendMsg for one "
                                                                "of your own")));
        return true;
    }

    // Keeps Qt from answering by itself; ServeNext sends the reply later, from the message kept in
    // the queue.
    message.setDelayedReply(true);
    queue_.push_back({message, method});
    // Served from the event loop, never inside another call.
    QTimer::singleShot(0, this, [this] { ServeNext(); });
    return true;
}

// The order of the checks matters: a known client is served even after the name is lost. While the
// name is Releasing newcomers are let in too, but only the first client, who finds it Owned,
// triggers the release.
bool AutomationServer::Admit(const QString& sender)
{
    if (finished_)
        return false;
    if (clients_.contains(sender))
        return true;
    // Once the bus has taken the name back, a call from a stranger was
    // addressed to this process's unique name: that one is refused.
    if (name_ == NameState::Lost)
        return false;
    AddClient(sender);
    if (name_ == NameState::Owned)
        GiveUpName();
    return true;
}

void AutomationServer::AddClient(const QString& client)
{
    clients_.insert(client);
    unboundTimer_.stop();
    if (!clientWatcher_) {
        clientWatcher_ =
            std::make_unique<QDBusServiceWatcher>(QString(), bus_, QDBusServiceWatcher::WatchForUnregistration);
        QObject::connect(clientWatcher_.get(), &QDBusServiceWatcher::serviceUnregistered, this,
                         [this](const QString& name) { ClientGone(name); });
    }
    clientWatcher_->addWatchedService(client);
    // The client may have gone before the watch was in place.
    QDBusPendingCall check = bus_.interface()->asyncCall(QStringLiteral("NameHasOwner"), client);
    auto* w = new QDBusPendingCallWatcher(check, this);
    QObject::connect(w, &QDBusPendingCallWatcher::finished, this, [this, client](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<bool> reply = *call;
        // An invalid reply says nothing about the client, so only a clear no counts as gone.
        if (reply.isValid() && !reply.value())
            ClientGone(client);
        call->deleteLater();
    });
}

void AutomationServer::GiveUpName()
{
    // The next client gets a process of its own. Calls the bus routed here
    // before it took the name back arrive before its answer to this one, so
    // until then a new caller may have called the name.
    name_ = NameState::Releasing;
    QDBusPendingCall release = bus_.interface()->asyncCall(QStringLiteral("ReleaseName"), kBusName);
    auto* w = new QDBusPendingCallWatcher(release, this);
    QObject::connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        // Set whatever the answer was, so that an error reply cannot leave the server waiting in
        // Releasing.
        name_ = NameState::Lost;
        call->deleteLater();
        CheckFinished();
    });
}

// The watcher and the NameHasOwner answer may both report the same departure. gone_ takes a name
// once and only if it is in clients_, so comparing the two sizes is enough to see that nobody is
// left.
void AutomationServer::ClientGone(const QString& name)
{
    if (!clients_.contains(name) || gone_.contains(name))
        return;
    gone_.insert(name);
    CheckFinished();
}

void AutomationServer::ServeNext()
{
    // A window opened by the running call has its own event loop, in which this timer can fire.
    // Returning loses nothing, as the running call schedules another round when it ends.
    if (running_)
        return;
    if (queue_.empty()) {
        CheckFinished();
        return;
    }
    running_ = true;
    const QueuedCall call = queue_.front();
    queue_.pop_front();
    current_ = call.message.service();

    ConvertedCall converted = ConvertArguments(*call.method, MessageArguments(call.message.arguments()));
    QDBusMessage reply;
    if (!converted.ok) {
        reply = call.message.createErrorReply(QString::fromLatin1(converted.errorName.c_str()),
                                              QString::fromStdString(converted.message));
    } else {
        MethodOutcome outcome = object_.Invoke(*call.method, converted.args);
        reply = outcome.ok ? call.message.createReply()
                           : call.message.createErrorReply(QString::fromLatin1(error_name::kException),
                                                           QString::fromStdString(outcome.error));
    }
    bus_.send(reply);
    current_.clear();
    running_ = false;
    // Scheduled even when the queue is empty: that last round is what calls CheckFinished.
    QTimer::singleShot(0, this, [this] { ServeNext(); });
}

void AutomationServer::CheckFinished()
{
    // A client that let go while a call ran still has that call, and every
    // call before it, finished; a call on its way to the name may still come.
    if (finished_ || running_ || !queue_.empty())
        return;
    // With clients A and B, gone_ holding only A gives 1 < 2 and the server stays; when B leaves
    // too, the sizes are equal and it finishes. An empty clients_ waits as well, since the unbound
    // timer deals with that case.
    if (!busGone_ && (name_ == NameState::Releasing || clients_.isEmpty() || gone_.size() < clients_.size()))
        return;
    Finish();
}

// finished_ is set before the callback runs, so the end is reported once, and Admit refuses every
// sender from then on.
void AutomationServer::Finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (onFinished)
        onFinished();
}
