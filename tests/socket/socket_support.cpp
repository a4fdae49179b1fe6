/*
 * Records what a socket component looks like at each event and drives both ends of a loopback
 * connection for the tests. Component events arrive while the event loop is pumped, so the waiting
 * helpers pump and test a condition over the log or the bytes read so far. The peer's end is a
 * plain descriptor, read without blocking so that the pump keeps turning.
 */
#include "socket_support.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

EventLog::EventLog(TVelkSocket& s) : s_(s)
{
    // The handlers capture this log, so it must outlive any event. A test that assigns its own
    // OnRead later gets no "Read" entries unless that handler calls Record.
    s.OnHostResolved = [this](TObject*) { Record("HostResolved"); };
    s.OnConnect = [this](TObject*) { Record("Connect"); };
    s.OnClose = [this](TObject*) { Record("Close"); };
    s.OnTimeout = [this](TObject*) { Record("Timeout"); };
    s.OnRead = [this](TObject*) { Record("Read"); };
    s.OnWrite = [this](TObject*) { Record("Write"); };
    s.OnAccept = [this](TObject*) { Record("Accept"); };
    s.OnHandshake = [this](TObject*) { Record("Handshake"); };
}

void EventLog::Record(const std::string& event)
{
    seen.push_back(Seen{event, s_.LastError, s_.Connected, s_.SocketHandle, s_.TimerId, s_.LookupHandle});
}

int EventLog::Count(const std::string& event) const
{
    return static_cast<int>(std::count_if(seen.begin(), seen.end(),
                                          [&](const Seen& x) { return x.event == event; }));
}

const Seen* EventLog::First(const std::string& event) const
{
    auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& x) { return x.event == event; });
    // Points into `seen`, so a later Record may leave it dangling; use it before pumping again.
    return it == seen.end() ? nullptr : &*it;
}

bool EventLog::WaitFor(const std::string& event, int times, std::chrono::milliseconds timeout) const
{
    // Counts from the start of the log: an event already seen satisfies the wait at once, and
    // waiting for a second one takes `times` = 2.
    return PumpUntil([&] { return Count(event) >= times; }, timeout);
}

std::string EventLog::Names() const
{
    std::string names;
    for (const auto& x : seen)
        names += (names.empty() ? "" : " ") + x.event;
    return names;
}

void ConnectTo(TVelkSocket& s, std::uint16_t port)
{
    s.CreateSocket();
    s.SetAddress("127.0.0.1");
    s.SetPort(port);
    s.Connect();
}

void ResetAndClose(Fd& fd)
{
    // Lingering on with zero seconds makes the close drop unsent data and send a reset.
    linger l{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    fd.reset();
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool DrainInto(int fd, std::string& out)
{
    char buf[65536];
    // Bounded to 1024 reads of 64 KiB, 64 MiB a call, so a fast sender cannot hold up the pump.
    for (int i = 0; i < 1024; ++i) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0)
            return false;
        if (n < 0)
            return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

std::string ProgramDir()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

std::string PumpRead(int fd, std::size_t want, std::chrono::milliseconds timeout)
{
    std::string got;
    bool open = true;
    PumpUntil([&] {
        // Once `open` is false it stays so and the descriptor is not read again. The result may
        // exceed `want`, as each drain takes whatever is there.
        open = open && DrainInto(fd, got);
        return got.size() >= want || !open;
    }, timeout);
    return got;
}

std::string LongestHost()
{
    std::string name = "a-host-name-of-sixty-four-characters.in-a-hosts-file.for-tests";
    // The text has 62 characters, so two 'x' go in front. It must not grow past 64, or the
    // unsigned subtraction wraps.
    name.insert(0, 64 - name.size(), 'x');
    return name;
}

void UseTestHosts()
{
    // Being static, the file is made on the first call and kept until the program exits; later
    // calls do nothing. kUnknownHost is left out on purpose.
    static ScopedHostsFile hosts("127.0.0.1 " + kMailHost + "\n" +
                                 "10.1.2.3 " + kFirstHost + "\n" +
                                 "127.0.0.1 " + LongestHost() + "\n" +
                                 "hang " + kSlowHost + "\n");
}
