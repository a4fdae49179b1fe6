/*
 * Subscribes to SendFinished on the given connection and appends one entry to seen for every
 * signal delivered.
 */
#include "signal_recorder.h"

SignalRecorder::SignalRecorder(QDBusConnection bus)
{
    // The empty service name matches any sender.
    bus.connect(QString(), QStringLiteral("/SkrivOLE/SendMsg"), QStringLiteral("SkrivOLE.SendMsg"),
                QStringLiteral("SendFinished"), this, SLOT(OnSendFinished(QDBusMessage)));
}

void SignalRecorder::OnSendFinished(const QDBusMessage& message)
{
    // A signal without arguments counts as not accepted; the test comes first because front()
    // needs a non-empty list.
    seen.push_back({!message.arguments().isEmpty() && message.arguments().front().toBool(), message.service()});
}
