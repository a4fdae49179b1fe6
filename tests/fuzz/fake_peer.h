// An in-process peer for the mail component: the sockets-library entries the
// component calls are replaced in the process-wide table by a scripted
// connection, so a fuzz target decides every byte the component receives and
// sees every byte it sends, with no network and no timing. One connection is
// open at a time; each connect completes at once.
#pragma once

#include "socket/winsock_table.h"

#include <array>
#include <cstddef>
#include <string>

class FakePeer {
public:
    // Installs the entries; the previous table comes back with the destructor.
    FakePeer();
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    // Forgets every connection and everything sent.
    static void Reset();
    // At most this many bytes per send call (0: all).
    static void SetSendLimit(std::size_t bytes);

    // Whether the component holds a connected socket.
    static bool Open();
    // Queues bytes for the open connection and posts a read notification.
    // False when no connection is open (the bytes are dropped).
    static bool Deliver(const std::string& bytes);
    // The peer closes the open connection: what is queued can still be read,
    // then the close notification. False when no connection is open.
    static bool Close();

    // Everything the component sent, over every connection, in order.
    static const std::string& Sent();
    // Sent(), emptied.
    static std::string TakeSent();
    // Connections the component made.
    static int Connections();
    // Grows with every call into the entries and every notification posted;
    // unchanged over an event-loop pass means the component is idle.
    static unsigned long Activity();

    static constexpr const char* kHostName = "fuzzhost.example";

private:
    std::array<FARPROC, kWinsockEntryCount> saved_;
};

// Runs the event loop until nothing more happens (bounded).
void PumpUntilIdle();
