// The Qt side of a socket in asynchronous mode: readiness notifiers and the
// queued flush, living on the thread that called WSAAsyncSelect.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

namespace wsock32 {

class NotifierAgent final : public QObject {
public:
    struct Handlers {
        std::function<void()> readable;
        std::function<void()> writable;
        std::function<void()> flush;
        // The peer has ended or reset the connection (data may still wait).
        std::function<void()> hungUp;
        // The limit set with startDeadline has passed.
        std::function<void()> expired;
    };

    NotifierAgent(int fd, Handlers handlers);
    ~NotifierAgent() override;
    NotifierAgent(const NotifierAgent&) = delete;
    NotifierAgent& operator=(const NotifierAgent&) = delete;

    // Callable from any thread; applied on the agent's own. `hangup` watches
    // for the end of the connection alone, not for data.
    void setWatching(bool read, bool write, bool hangup = false);
    // Runs the flush handler from the agent thread's event loop. A queued
    // call, not a window message, so platform ProcessMessages stays cheap.
    void queueFlush();
    // Calls the expired handler once, `ms` from now. Callable from any thread.
    void startDeadline(int ms);
    bool onOwnThread() const;
    // Deletes now on the agent's thread, from its event loop otherwise.
    static void Dispose(NotifierAgent* agent);
    // Deletes from the event loop: for a call from inside a handler.
    static void DisposeLater(NotifierAgent* agent);

private:
    void apply(bool read, bool write, bool hangup);
    void watchHangup(bool on);

    Handlers handlers_;
    const int fd_;
    QSocketNotifier read_;
    QSocketNotifier write_;
    QTimer deadline_;
    // An epoll set holding the socket for its end only, made when first asked.
    int hangupSet_ = -1;
    std::unique_ptr<QSocketNotifier> hangup_;
};

} // namespace wsock32
