// Loading, starting, cleaning up and releasing the sockets library.
#include "socket/velksock.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr const char* kDefaultLibrary = "WSOCK32.DLL";
constexpr std::size_t kLibraryNameMax = 255;
constexpr winsock::WORD kVersion11 = 0x0101;
} // namespace

// WinsockLoaded becomes true only once every ordinal has been resolved, so the entries may be
// called only while it is set.
bool TVelkSocket::LoadWinsock(const std::string& LibraryName)
{
    WinsockLoaded = false;
    // Keeps the system from showing an error box for a file it cannot open; the caller's mode is
    // restored right after the load.
    std::uint32_t previousMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    char name[kLibraryNameMax + 1] = {};
    const std::string& wanted = LibraryName.empty() ? std::string(kDefaultLibrary) : LibraryName;
    // Names are cut to 255 bytes, and the zeroed extra byte keeps the result terminated.
    std::memcpy(name, wanted.data(), std::min(wanted.size(), kLibraryNameMax));
    HMODULE handle = LoadLibraryA(name);
    SetErrorMode(previousMode);
    LibHandle = handle;
    // Values below 32 are load errors, not handles, so there is nothing to free.
    if (LibHandle < 32)
        return false;
    for (std::size_t i = 0; i < kWinsockOrdinals.size(); ++i) {
        FARPROC proc = GetProcAddress(LibHandle, kWinsockOrdinals[i]);
        if (!proc) {
            // A library we cannot use is not kept loaded.
            FreeLibrary(LibHandle);
            LibHandle = 0;
            return false;
        }
        WinsockEntries[i] = proc;
    }
    WinsockLoaded = true;
    return true;
}

// Repeated calls return at once after a successful start; a failed one can be tried again.
bool TVelkSocket::StartWinsock()
{
    if (WinsockStarted)
        return true;
    if (!WinsockLoaded)
        LoadWinsock("");
    if (WinsockLoaded && winsock_entry::WSAStartup()(kVersion11, &WsaData) == 0) {
        WinsockStarted = true;
        // strnlen stops at the array's end even if no terminator is there.
        WinsockDescription.assign(WsaData.szDescription,
                                  strnlen(WsaData.szDescription, sizeof WsaData.szDescription));
        WinsockStatus.assign(WsaData.szSystemStatus,
                             strnlen(WsaData.szSystemStatus, sizeof WsaData.szSystemStatus));
        WinsockMaxSockets = static_cast<std::int16_t>(WsaData.iMaxSockets);
    }
    return WinsockStarted;
}

void TVelkSocket::CleanupWinsock()
{
    if (!WinsockStarted)
        return;
    WinsockStarted = false;
    winsock_entry::WSACleanup()();
}

void TVelkSocket::UnloadWinsock()
{
    // Cleanup calls into the library, so it has to run before the library is freed.
    if (WinsockStarted)
        CleanupWinsock();
    if (WinsockLoaded) {
        FreeLibrary(LibHandle);
        LibHandle = 0;
        WinsockLoaded = false;
    }
}
