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

QString FromLatin1(const std::string& s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

AutomationServer::AutomationServer(QDBusConnection bus, SkrivoDialog& skrivo1, Settings settings)
    : bus_(bus),
      object_(skrivo1, settings.windowsAvailable, [this](bool accepted) { EmitSendFinished(accepted); }),
      settings_(settings)
{
    unboundTimer_.setSingleShot(true);
    QObject::connect(&unboundTimer_, &QTimer::timeout, this, [this] {
        if (client_.isEmpty() && !finished_) {
            finished_ = true;
            if (onFinished)
                onFinished();
        }
    });
}

namespace {

// How often the connection to the bus is looked at.
constexpr std::chrono::seconds kBusCheckPeriod{2};

} // namespace

AutomationServer::~AutomationServer()
{
    bus_.unregisterObject(kPath);
    if (ownsName_)
        bus_.unregisterService(kBusName);
}

bool AutomationServer::Start(bool& nameOwned)
{
    nameOwned = false;
    if (!bus_.registerVirtualObject(kPath, this, QDBusConnection::SingleNode))
        return false;
    nameOwned = ownsName_ = bus_.registerService(kBusName);
    if (settings_.unboundLimit.count() > 0)
        unboundTimer_.start(settings_.unboundLimit);
    // Without its bus nobody can reach the object any more.
    QObject::connect(&busCheck_, &QTimer::timeout, this, [this] {
        if (bus_.isConnected())
            return;
        busCheck_.stop();
        unboundTimer_.stop();
        clientGone_ = true;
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
    const qsizetype to = xml.indexOf(QLatin1String("</interface>"), from) + 13;
    return xml.mid(from, to - from);
}

void AutomationServer::EmitSendFinished(bool accepted)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SendFinished"));
    signal << accepted;
    bus_.send(signal);
}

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

    // Single use: the first caller of a method owns the object.
    const QString sender = message.service();
    if (client_.isEmpty() && !finished_) {
        Bind(sender);
    } else if (sender != client_ || finished_) {
        connection.send(message.createErrorReply(QDBusError::AccessDenied,
                                                 QStringLiteral("This SkrivOLE.SendMsg object serves another "
                                                                "client; call the name SkrivOLE.SendMsg for one "
                                                                "of your own")));
        return true;
    }

    message.setDelayedReply(true);
    queue_.push_back(message);
    // Served from the event loop, never inside another call.
    QTimer::singleShot(0, this, [this] { ServeNext(); });
    return true;
}

void AutomationServer::Bind(const QString& client)
{
    client_ = client;
    unboundTimer_.stop();
    // The next client gets a process of its own.
    if (ownsName_) {
        bus_.unregisterService(kBusName);
        ownsName_ = false;
    }
    watcher_ = std::make_unique<QDBusServiceWatcher>(client, bus_, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, this,
                     [this](const QString& name) { ClientGone(name); });
    // The client may have gone before the watch was in place.
    QDBusPendingCall check = bus_.interface()->asyncCall(QStringLiteral("NameHasOwner"), client);
    auto* w = new QDBusPendingCallWatcher(check, this);
    QObject::connect(w, &QDBusPendingCallWatcher::finished, this, [this, client](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<bool> reply = *call;
        if (reply.isValid() && !reply.value())
            ClientGone(client);
        call->deleteLater();
    });
}

void AutomationServer::ClientGone(const QString& name)
{
    if (name != client_ || clientGone_)
        return;
    clientGone_ = true;
    CheckFinished();
}

void AutomationServer::ServeNext()
{
    if (running_)
        return;
    if (queue_.empty()) {
        CheckFinished();
        return;
    }
    running_ = true;
    const QDBusMessage call = queue_.front();
    queue_.pop_front();

    const MethodEntry& method = *FindMethod(call.member().toStdString());
    ConvertedCall converted = ConvertArguments(method, FromArguments(call.arguments()));
    QDBusMessage reply;
    if (!converted.ok) {
        reply = call.createErrorReply(QString::fromLatin1(converted.errorName.c_str()),
                                      QString::fromStdString(converted.message));
    } else {
        MethodOutcome outcome = object_.Invoke(method, converted.args);
        reply = outcome.ok ? call.createReply()
                           : call.createErrorReply(QString::fromLatin1(error_name::kException),
                                                   FromLatin1(outcome.error));
    }
    bus_.send(reply);
    running_ = false;
    QTimer::singleShot(0, this, [this] { ServeNext(); });
}

void AutomationServer::CheckFinished()
{
    // A client that let go while a call ran still has that call, and every
    // call it made before, finished.
    if (finished_ || !clientGone_ || running_ || !queue_.empty())
        return;
    finished_ = true;
    if (onFinished)
        onFinished();
}
