// The component's guards against its own re-entry. Everything runs on one
// thread, but the send loops pump messages, so a read notification, a
// cancel, the server's close and the done message can all run inside a send.
#pragma once

class Skrivo;

// One reply line in progress (InReply): a read notification that arrives
// inside it returns at once, and the read loop around it takes that data on
// its next pass.
class TReplyScope {
public:
    explicit TReplyScope(Skrivo& mail);
    ~TReplyScope();
    TReplyScope(const TReplyScope&) = delete;
    TReplyScope& operator=(const TReplyScope&) = delete;

private:
    Skrivo& mail_;
};

// One send loop running. A done message handled inside it is held back until
// the outermost loop has returned, so that a handler starting the next send
// finds nothing of the last one still running.
class TSendLoopScope {
public:
    explicit TSendLoopScope(Skrivo& mail);
    ~TSendLoopScope();
    TSendLoopScope(const TSendLoopScope&) = delete;
    TSendLoopScope& operator=(const TSendLoopScope&) = delete;

    static bool Running(const Skrivo& mail);
    // True when the done message must wait for the loops to return; it is
    // then posted again as the outermost one ends.
    static bool HoldDone(Skrivo& mail);

private:
    Skrivo& mail_;
};

// One info or error handler running. Text handed to a handler stays what it
// was until the handler returns, so a send from inside it must not reuse a
// buffer that the handler's text lives in.
class THandlerScope {
public:
    explicit THandlerScope(Skrivo& mail);
    ~THandlerScope();
    THandlerScope(const THandlerScope&) = delete;
    THandlerScope& operator=(const THandlerScope&) = delete;

    static bool Running(const Skrivo& mail);

private:
    Skrivo& mail_;
};
