/*
 * Keeps a start count that Started reads without a lock and that Startup and Cleanup change under
 * one mutex. The Cleanup that takes it from 1 to 0 cancels the lookups and closes the sockets.
 */
#include "startup.h"

#include "entries.h"
#include "errors.h"
#include "lookups.h"
#include "socket_table.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace wsock32 {

namespace {

constexpr WORD kVersion = 0x0101;
constexpr u_short kMaxUdpDatagram = 65467;

std::mutex g_startMutex;
std::atomic<int> g_startCount{0};

void Describe(WSADATA& data)
{
    std::memset(&data, 0, sizeof data);
    data.wVersion = kVersion;
    data.wHighVersion = kVersion;
    std::strcpy(data.szDescription, "Skrivo Sockets 1.1");
    std::strcpy(data.szSystemStatus, "Running");
    data.iMaxSockets = kMaxSockets;
    data.iMaxUdpDg = kMaxUdpDatagram;
    data.lpVendorInfo = nullptr;
}

} // namespace

bool Started() { return g_startCount.load(std::memory_order_acquire) > 0; }

int Startup(WORD version, WSADATA* data)
{
    if (!data)
        return WSAEFAULT;
    Describe(*data);
    // The low byte is the major number: 0x0101 is 1.1, 0x0002 is 2.0 and passes, 0x0001 is 1.0 and
    // is refused.
    const int major = version & 0xFF;
    const int minor = version >> 8;
    // Anything from 1.1 up is answered with 1.1, the caller deciding.
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    std::lock_guard lock(g_startMutex);
    g_startCount.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int Cleanup()
{
    std::unique_lock lock(g_startMutex);
    if (g_startCount.load() == 0)
        return Fail(WSANOTINITIALISED);
    // The mutex is held through the teardown, so a Startup meanwhile waits until it is done.
    if (g_startCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        CancelAllLookups();
        CloseAllSockets();
    }
    return 0;
}

} // namespace wsock32
