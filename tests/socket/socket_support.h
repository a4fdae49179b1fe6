// Helpers for the socket component's tests: an event log, pass-through
// counters on entries of the process-wide table, and loopback plumbing.
#pragma once

#include "loopback.h"
#include "pump.h"
#include "socket/velksock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the component looked like when one of its events fired.
struct Seen {
    std::string event;
    std::uint16_t lastError = 0;
    bool connected = false;
    winsock::SOCKET socket = winsock::INVALID_SOCKET;
    UINT_PTR timerId = 0;
    winsock::HANDLE lookup = 0;
};

// Assigns every event of a component and records each firing.
class EventLog {
public:
    explicit EventLog(TVelkSocket& s);

    int Count(const std::string& event) const;
    // The first firing of `event`, or nullptr.
    const Seen* First(const std::string& event) const;
    // Pumps the event loop until `event` fired `times` times.
    bool WaitFor(const std::string& event, int times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::string Names() const;
    void Record(const std::string& event);

    std::vector<Seen> seen;

private:
    TVelkSocket& s_;
};

// While it lives, one entry of WinsockEntries is replaced by a pass-through
// that counts its calls (and runs `onCall` first). Only one per ordinal.
template <std::uint16_t Ordinal, typename Fn>
class EntryCounter;

template <std::uint16_t Ordinal, typename R, typename... A>
class EntryCounter<Ordinal, R (*)(A...)> {
public:
    EntryCounter()
    {
        real_ = WinsockEntries[kIndex];
        calls_ = 0;
        WinsockEntries[kIndex] = reinterpret_cast<FARPROC>(&Call);
    }
    ~EntryCounter()
    {
        if (installed())
            WinsockEntries[kIndex] = real_;
        onCall = nullptr;
    }
    EntryCounter(const EntryCounter&) = delete;
    EntryCounter& operator=(const EntryCounter&) = delete;

    int calls() const { return calls_; }
    // False once a load has written the table again.
    bool installed() const { return WinsockEntries[kIndex] == reinterpret_cast<FARPROC>(&Call); }

    static inline std::function<void()> onCall;

private:
    static constexpr std::size_t kIndex = static_cast<std::size_t>(winsock_entry::IndexOf(Ordinal));
    static R Call(A... a)
    {
        ++calls_;
        if (onCall)
            onCall();
        return reinterpret_cast<R (*)(A...)>(real_)(a...);
    }
    static inline FARPROC real_ = nullptr;
    static inline int calls_ = 0;
};

using ClosesocketCounter = EntryCounter<3, winsock::closesocket_t>;
using StartupCounter = EntryCounter<115, winsock::WSAStartup_t>;
using CleanupCounter = EntryCounter<116, winsock::WSACleanup_t>;

// Puts the whole entry table back as it was when destroyed.
class SavedEntryTable {
public:
    SavedEntryTable() : saved_(WinsockEntries) {}
    ~SavedEntryTable() { WinsockEntries = saved_; }
    const std::array<FARPROC, kWinsockEntryCount>& saved() const { return saved_; }

private:
    std::array<FARPROC, kWinsockEntryCount> saved_;
};


// CreateSocket, SetAddress("127.0.0.1"), SetPort, Connect.
void ConnectTo(TVelkSocket& s, std::uint16_t port);
// Closes the descriptor with a reset instead of an orderly close.
void ResetAndClose(Fd& fd);
void SetNonBlocking(int fd);
// Appends what can be read now without waiting; false once the peer closed.
bool DrainInto(int fd, std::string& out);
// Pumps the event loop (the library flushes its write buffer from there)
// while reading the peer, until `want` bytes came, it closed or time is up.
std::string PumpRead(int fd, std::size_t want,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The folder the test binary (and the sockets library) lives in.
std::string ProgramDir();

// The names every test resolves through the sockets library's hosts file;
// set up once, since the library may read the file only once.
inline const std::string kMailHost = "mail.test";       // 127.0.0.1
inline const std::string kFirstHost = "first.test";     // 10.1.2.3
inline const std::string kSlowHost = "slow.test";       // never answers
inline const std::string kUnknownHost = "nowhere.test"; // not listed: 11001
// 64 characters, resolving to 127.0.0.1.
std::string LongestHost();
void UseTestHosts();
