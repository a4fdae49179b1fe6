// The component inside itself. Everything runs on one thread, but the send
// loops pump messages and the event handlers are the user's code, so a read
// notification, a cancel, the server's close, the done message and a new
// send can all arrive while the component is in the middle of something.
#pragma once

#include <functional>

class TNestingGuard {
public:
    // One send loop or one event handler running.
    class TFrame {
    public:
        explicit TFrame(TNestingGuard& guard) : guard_(guard) { ++guard_.depth_; }
        ~TFrame() { guard_.Leave(); }
        TFrame(const TFrame&) = delete;
        TFrame& operator=(const TFrame&) = delete;

    private:
        TNestingGuard& guard_;
    };

    // `releaseDone` hands a held done message back once nothing runs.
    explicit TNestingGuard(std::function<void()> releaseDone) : releaseDone_(std::move(releaseDone)) {}

    // A frame runs: the buffers it may be reading are in use, and text a
    // handler was given must stay as it is until the handler returns.
    bool Inside() const { return depth_ > 0; }
    // The done message waits while a frame runs, so that a handler starting
    // the next send finds nothing of the last one still running; false when
    // it may be handled now.
    bool HoldDone()
    {
        if (depth_ == 0)
            return false;
        doneHeld_ = true;
        return true;
    }

private:
    void Leave()
    {
        if (--depth_ == 0 && doneHeld_) {
            doneHeld_ = false;
            releaseDone_();
        }
    }

    int depth_ = 0;
    bool doneHeld_ = false;
    std::function<void()> releaseDone_;
};
