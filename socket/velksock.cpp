/*
 * Runs one non-blocking TCP connection by messages to a hidden window. ResolveHost and Connect
 * start the work, arm a countdown and return; WndProc later gets the answer, stops the countdown,
 * puts the outcome in LastError and fires an event. A socket, an address and a port must be in
 * place before Connect. While a TLS session exists, transfers and socket events involve it as
 * well.
 */
#include "socket/velksock.h"

#include <cstring>

using namespace winsock;

namespace {
// The longest local host name asked of the library.
constexpr int kHostNameMax = 255;
} // namespace

TVelkSocket::TVelkSocket(TComponent* AOwner) : TComponent(AOwner)
{
    RemoteAddr.sin_family = AF_INET;
    RemoteAddr.sin_addr.s_addr = 0;
    RemoteAddr.sin_port = 0;
    // The window must exist before any request, since ResolveHost and Connect give its handle to
    // the library as the place for answers. The lambda holds this object's address.
    WindowHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    SocketHandle = INVALID_SOCKET;
    Connected = false;
    TimeoutConnect = 0;
    TimeoutArp = 0;
}

TVelkSocket::~TVelkSocket()
{
    // The library may stay started for another component, so its clean-up
    // cannot be left to end this one's connection and lookup.
    if (SocketHandle != INVALID_SOCKET || LookupHandle != 0)
        Close();
    DeallocateHWnd(WindowHandle);
    WindowHandle = 0;
    TimerId = 0;
    // The start is undone before the load, in reverse order of set-up.
    if (WinsockStarted)
        CleanupWinsock();
    if (WinsockLoaded)
        UnloadWinsock();
}

void TVelkSocket::HostResolved() { Fire(OnHostResolved); }

void TVelkSocket::Fire(const TNotifyEvent& event)
{
    if (event)
        event(this);
}

// Must run straight after the failed call, before another sockets call replaces the error.
// Would-block means "still under way" on a non-blocking socket, so it is stored as 0: Connect then
// arms its countdown, and a transfer that moved nothing is no failure.
void TVelkSocket::RecordLibraryError()
{
    int e = winsock_entry::WSAGetLastError()();
    LastError = e == WSAEWOULDBLOCK ? 0 : static_cast<std::uint16_t>(e);
}

void TVelkSocket::StopTimeout()
{
    if (TimerId != 0) {
        KillTimer(WindowHandle, TimerId);
        TimerId = 0;
    }
}

void TVelkSocket::StartTimeout(std::int32_t Seconds)
{
    if (TimerId != 0)
        KillTimer(WindowHandle, TimerId);
    // A negative limit is no limit, like 0.
    if (Seconds <= 0) {
        TimerId = 0;
        return;
    }
    // One tick a second: with Seconds at 3, the third tick brings TimeLeft to 0 and WndProc
    // reports the timeout.
    TimeLeft = Seconds;
    TimerId = SetTimer(WindowHandle, kCountdownTimerId, 1000);
}

void TVelkSocket::WndProc(TMessage& Message)
{
    // Messages from WM_USER + 2 upwards go to the hook; the two socket messages and the system's
    // own stay here.
    if (Message.Msg > WM_SOCK_EVENT && MessageHook) {
        MessageHook(Message);
        return;
    }
    switch (Message.Msg) {
    case WM_QUERYENDSESSION:
        Message.Result = 1;
        return;
    case WM_TIMER:
        if (Message.WParam == kHandshakeTimerId) {
            TlsTimedOut();
            return;
        }
        // A tick after the countdown was stopped is stale.
        if (TimerId == 0)
            return;
        // Close goes first, so the OnTimeout handler finds no socket, lookup or countdown left and
        // may start afresh.
        if (--TimeLeft == 0) {
            Close();
            Fire(OnTimeout);
        }
        return;
    case WM_SOCK_LOOKUP:
        // An answer to a lookup given up by Close (or to an earlier one) may
        // still be queued; only the pending lookup's own answer counts.
        if (LookupHandle == 0 || Message.WParam != LookupHandle)
            return;
        StopTimeout();
        LastError = static_cast<std::uint16_t>(SelectError(Message.LParam));
        // A failed lookup reaches HostResolved too, with LastError set and ResolvedAddr unchanged,
        // so a handler must look at LastError first. The address is copied out because the next
        // lookup reuses HostEntBuffer.
        if (LastError == 0) {
            const auto* host = reinterpret_cast<const hostent*>(HostEntBuffer);
            if (host->h_addr_list && host->h_addr_list[0])
                std::memcpy(&ResolvedAddr, host->h_addr_list[0], sizeof ResolvedAddr);
        }
        // Cleared before the event: ResolveHost does nothing while a lookup is pending, so a
        // handler could not start another one otherwise.
        LookupHandle = 0;
        HostResolved();
        return;
    case WM_SOCK_EVENT:
        // An event of a socket closed since (a close the peer announced
        // while we closed it ourselves) may still be queued: it is not the
        // current connection's.
        if (SocketHandle == INVALID_SOCKET || Message.WParam != SocketHandle)
            return;
        StopTimeout();
        LastError = static_cast<std::uint16_t>(SelectError(Message.LParam));
        switch (SelectEvent(Message.LParam)) {
        case FD_READ:
            tlsReadPosted_ = false;
            // During the handshake the bytes are the handshake's.
            if (tls_ && !tls_->Established())
                TlsRead();
            else
                Fire(OnRead);
            break;
        case FD_WRITE:
            if (tls_)
                TlsWritable();
            Fire(OnWrite);
            break;
        case FD_ACCEPT:
            Fire(OnAccept);
            break;
        case FD_CONNECT:
            Connected = true;
            Fire(OnConnect);
            break;
        case FD_CLOSE:
            if (tls_)
                TlsClosed();
            // The socket and the session are still there, so the handler can read what is left. A
            // handler that calls Close clears Connected, which keeps the handle from being closed
            // twice.
            Fire(OnClose);
            if (Connected)
                winsock_entry::closesocket()(SocketHandle);
            Connected = false;
            SocketHandle = INVALID_SOCKET;
            TlsDrop();
            break;
        default:
            break;
        }
        return;
    default:
        Message.Result = DefWindowProcA(WindowHandle, Message.Msg, Message.WParam, Message.LParam);
    }
}

void TVelkSocket::CreateSocket()
{
    if (SocketHandle != INVALID_SOCKET)
        return;
    SocketHandle = winsock_entry::socket()(AF_INET, SOCK_STREAM, 0);
    if (SocketHandle == INVALID_SOCKET)
        LastError = static_cast<std::uint16_t>(winsock_entry::WSAGetLastError()());
    else
        LastError = 0;
}

void TVelkSocket::ResolveHost(const std::string& Name)
{
    if (LookupHandle != 0)
        return;
    // A cut name would resolve some other host.
    if (Name.size() > kLookupNameMax) {
        LastError = WSAENAMETOOLONG;
        return;
    }
    // Zeroing supplies the terminator: at most 64 bytes go into 65. The name is kept in a member
    // because the lookup outlives this call.
    std::memset(LookupName, 0, sizeof LookupName);
    std::memcpy(LookupName, Name.data(), Name.size());
    LookupHandle = winsock_entry::WSAAsyncGetHostByName()(WindowHandle, WM_SOCK_LOOKUP, LookupName,
                                                          HostEntBuffer, sizeof HostEntBuffer);
    if (LookupHandle == 0)
        LastError = static_cast<std::uint16_t>(winsock_entry::WSAGetLastError()());
    else
        LastError = 0;
    // A refused request brings no answer, so it gets no countdown either.
    if (LastError == 0)
        StartTimeout(TimeoutArp);
}

void TVelkSocket::SetAddress(const std::string& Text)
{
    // Longer text is no dotted address.
    if (Text.size() > kAddressTextMax) {
        RemoteAddr.sin_addr.s_addr = INADDR_NONE;
        return;
    }
    char buffer[kAddressTextMax + 1] = {};
    std::memcpy(buffer, Text.data(), Text.size());
    // The result is already in network byte order; text that is no address gives INADDR_NONE, as
    // the length check above does.
    RemoteAddr.sin_addr.s_addr = winsock_entry::inet_addr()(buffer);
}

void TVelkSocket::Connect()
{
    // Asked for before connect: this call makes the socket non-blocking, so connect returns at
    // once and its outcome arrives as FD_CONNECT.
    winsock_entry::WSAAsyncSelect()(SocketHandle, WindowHandle, WM_SOCK_EVENT, kSocketEventMask);
    int r = winsock_entry::connect()(SocketHandle, reinterpret_cast<const sockaddr*>(&RemoteAddr),
                                     sizeof RemoteAddr);
    if (r != 0)
        RecordLibraryError();
    // The usual path is connect failing with would-block, recorded as 0, which starts the
    // countdown. A real error leaves nothing to wait for.
    if (LastError == 0)
        StartTimeout(TimeoutConnect);
}

void TVelkSocket::Close()
{
    if (LookupHandle != 0) {
        winsock_entry::WSACancelAsyncRequest()(LookupHandle);
        LookupHandle = 0;
    }
    StopTimeout();
    // An established session ends with what was gathered and a close_notify.
    if (tls_ && tls_->Established() && SocketHandle != INVALID_SOCKET && TlsSeal()) {
        // Gathered text had to be sealed first, as no data may follow a close_notify; the flush
        // must come before closesocket.
        tls_->Shutdown();
        TlsFlush();
    }
    TlsDrop();
    if (SocketHandle != INVALID_SOCKET) {
        winsock_entry::closesocket()(SocketHandle);
        LastError = static_cast<std::uint16_t>(winsock_entry::WSAGetLastError()());
        SocketHandle = INVALID_SOCKET;
        Connected = false;
    }
}

// A result of 0 covers would-block, the peer's close and failure alike. After SOCKET_ERROR,
// LastError tells them apart: 0 for would-block, otherwise the library's code.
std::int32_t TVelkSocket::TransferResult(int r)
{
    if (r > 0) {
        LastError = 0;
        return r;
    }
    // 0 from recv is the peer's close: nothing read, nothing to record.
    if (r == SOCKET_ERROR)
        RecordLibraryError();
    return 0;
}

std::int32_t TVelkSocket::SendBuf(const char* Buffer, std::int32_t Count)
{
    if (tls_)
        return TlsSend(Buffer, Count);
    return TransferResult(winsock_entry::send()(SocketHandle, Buffer, Count, 0));
}

std::int32_t TVelkSocket::ReceiveBuf(char* Buffer, std::int32_t Count)
{
    if (tls_)
        return TlsReceive(Buffer, Count);
    return TransferResult(winsock_entry::recv()(SocketHandle, Buffer, Count, 0));
}

std::string TVelkSocket::GetLocalHostName()
{
    // The library is told of one byte less than there is, so a name that fills all 255 still ends
    // in a zero.
    char buffer[kHostNameMax + 1] = {};
    int r = winsock_entry::gethostname()(buffer, kHostNameMax);
    LastError = static_cast<std::uint16_t>(winsock_entry::WSAGetLastError()());
    return r == 0 ? std::string(buffer, strnlen(buffer, kHostNameMax)) : std::string();
}

// A lookup does not touch RemoteAddr by itself; call this after a successful one and before
// Connect.
void TVelkSocket::UseResolvedAddress() { RemoteAddr.sin_addr = ResolvedAddr; }

void TVelkSocket::SetPort(std::uint16_t Port) { RemoteAddr.sin_port = winsock_entry::htons()(Port); }

std::string TVelkSocket::GetAddressText()
{
    // The library owns the returned text and may overwrite it on the next call, hence the copy.
    const char* text = winsock_entry::inet_ntoa()(RemoteAddr.sin_addr);
    return text ? std::string(text) : std::string();
}
