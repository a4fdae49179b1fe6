// A one-connection SMTP peer on 127.0.0.1 that plays a fixed script on a
// thread of its own: exact command order, and replies no real server gives.
#pragma once

#include "loopback.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ScriptStep {
    enum Kind {
        Send,       // write `text` as it is
        Expect,     // read one line; it must be `text` (without CR LF)
        Data,       // read a message up to and including its end-of-data line
        Pause,      // sleep `ms`, so the next Send arrives in a receive of its own
        Gate,       // wait until the test calls Release()
        Close,      // shut our side, then read until the peer closes too
        SendClose,  // text and our side's end in one segment, then as Close
        AwaitClose, // read until the peer closes; whatever comes is recorded
        Reset,      // drop the connection with a reset
        Accept,     // close this connection if still open; take the next one
    } kind;
    std::string text;
    int ms = 0;
};

ScriptStep Reply(const std::string& line); // line + CR LF
ScriptStep Raw(const std::string& bytes);
ScriptStep Expect(const std::string& line);
ScriptStep ReadData();
ScriptStep Pause(int ms);
ScriptStep Gate();
ScriptStep CloseConnection();
// The peer sees the line and the end of the connection arrive together,
// so no scheduling of this thread can come between them.
ScriptStep ReplyThenClose(const std::string& line);
ScriptStep AwaitClose();
ScriptStep ResetConnection();
// For a client that connects again, to the same port.
ScriptStep NextConnection();

// A peer on 127.0.0.1 that plays a fixed script on a thread of its own;
// it takes one connection, and one more at each NextConnection step.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<ScriptStep> script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    // Opens the next Gate step.
    void Release() { ++released_; }
    // Runs the event loop until the script has ended; returns the first
    // mismatch, or an empty text when every step went as written.
    std::string Finish();

    // Valid after Finish.
    const std::string& Received() const { return received_; }
    // What followed the DATA reply of each message, end-of-data line
    // excluded, over every connection.
    const std::vector<std::string>& Messages() const { return messages_; }
    bool PeerClosed() const { return peerClosed_; } // the last connection's peer

private:
    void Run();
    bool Fill(int timeoutMs); // false on close, error or time-out
    bool ReadLine(std::string& line);
    void Fail(const std::string& what);

    LoopbackListener listener_;
    std::vector<ScriptStep> script_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> released_{0};
    int fd_ = -1;
    std::string pending_; // received, not yet consumed by a step
    std::string received_;
    std::vector<std::string> messages_;
    std::string failure_;
    bool peerClosed_ = false;
};
