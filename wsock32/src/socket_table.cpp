#include "socket_table.h"

#include <unistd.h>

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
};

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
    return handle;
}

std::shared_ptr<TcpSocket> FindSocket(SOCKET handle)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    auto it = t.sockets.find(handle);
    return it == t.sockets.end() ? nullptr : it->second;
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
    }
    for (auto& socket : all)
        socket->close();
}

} // namespace wsock32
