// The Qt side of a socket in asynchronous mode: readiness notifiers and the
// queued flush, living on the thread that called WSAAsyncSelect.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>

namespace wsock32 {

class NotifierAgent final : public QObject {
public:
    struct Handlers {
        std::function<void()> readable;
        std::function<void()> writable;
        std::function<void()> flush;
    };

    NotifierAgent(int fd, Handlers handlers);
    NotifierAgent(const NotifierAgent&) = delete;
    NotifierAgent& operator=(const NotifierAgent&) = delete;

    // Callable from any thread; applied on the agent's own.
    void setWatching(bool read, bool write);
    // Runs the flush handler from the agent thread's event loop. A queued
    // call, not a window message, so platform ProcessMessages stays cheap.
    void queueFlush();
    bool onOwnThread() const;
    // Deletes now on the agent's thread, from its event loop otherwise.
    static void Dispose(NotifierAgent* agent);

private:
    void apply(bool read, bool write);

    Handlers handlers_;
    QSocketNotifier read_;
    QSocketNotifier write_;
};

} // namespace wsock32
