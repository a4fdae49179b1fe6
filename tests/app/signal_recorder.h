// Records the SendFinished signals that reach a connection of the test.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <vector>

class SignalRecorder : public QObject {
    Q_OBJECT
public:
    explicit SignalRecorder(QDBusConnection bus);

    struct Seen {
        bool accepted;
        QString sender;
    };
    std::vector<Seen> seen;

private slots:
    void OnSendFinished(const QDBusMessage& message);
};
