#include "socket_table.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace wsock32 {

namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<SOCKET, std::shared_ptr<TcpSocket>> sockets;
    // Handles are not reused soon, so a stale handle finds nothing.
    SOCKET next = 0x100;
    // Grows with every change of the table: a thread's cached find is good
    // while it stands.
    std::atomic<std::uint64_t> version{1};
};

// The socket this thread found last. A send per base64 line would pay a
// lock, a hash and two reference counts for what is almost always the
// same socket.
struct LastFound {
    SOCKET handle = INVALID_SOCKET;
    std::uint64_t version = 0;
    std::shared_ptr<TcpSocket> socket;
};
thread_local LastFound t_lastFound;

// Never destroyed: a late call from a detached thread must find it intact.
Table& TheTable()
{
    static Table* table = new Table;
    return *table;
}

} // namespace

SOCKET AddSocket(int fd, bool connected)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    if (t.sockets.size() >= kMaxSockets) {
        ::close(fd);
        return INVALID_SOCKET;
    }
    SOCKET handle;
    do {
        handle = t.next++;
        if (t.next == INVALID_SOCKET)
            t.next = 0x100;
    } while (t.sockets.contains(handle));
    t.sockets.emplace(handle, std::make_shared<TcpSocket>(handle, fd, connected));
    t.version.fetch_add(1, std::memory_order_release);
    return handle;
}

std::shared_ptr<TcpSocket> FindSocket(SOCKET handle)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    auto it = t.sockets.find(handle);
    return it == t.sockets.end() ? nullptr : it->second;
}

TcpSocket* FindSocketCached(SOCKET handle)
{
    Table& t = TheTable();
    LastFound& last = t_lastFound;
    const std::uint64_t version = t.version.load(std::memory_order_acquire);
    if (last.handle == handle && last.version == version)
        return last.socket.get();
    {
        std::lock_guard lock(t.mutex);
        auto it = t.sockets.find(handle);
        last.socket = it == t.sockets.end() ? nullptr : it->second;
        last.version = t.version.load(std::memory_order_relaxed);
    }
    last.handle = last.socket ? handle : INVALID_SOCKET;
    return last.socket.get();
}

std::shared_ptr<TcpSocket> TakeSocket(SOCKET handle)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    auto it = t.sockets.find(handle);
    if (it == t.sockets.end())
        return nullptr;
    auto socket = std::move(it->second);
    t.sockets.erase(it);
    t.version.fetch_add(1, std::memory_order_release);
    return socket;
}

void CloseAllSockets()
{
    std::vector<std::shared_ptr<TcpSocket>> all;
    {
        Table& t = TheTable();
        std::lock_guard lock(t.mutex);
        for (auto& [handle, socket] : t.sockets)
            all.push_back(std::move(socket));
        t.sockets.clear();
        t.version.fetch_add(1, std::memory_order_release);
    }
    for (auto& socket : all)
        socket->close();
}

} // namespace wsock32
