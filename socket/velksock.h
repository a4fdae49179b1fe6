// TVelkSocket: one outgoing TCP connection over Windows Sockets 1.1 in its
// asynchronous mode. Notifications arrive as messages to a hidden window and
// become events; a one-second countdown limits lookup and connection set-up.
#pragma once

#include "platform/classes.h"
#include "platform/library.h"
#include "platform/messages.h"
#include "socket/tls_settings.h"
#include "socket/winsock_table.h"
#include "wsock32/winsock.h"

#include <cstdint>
#include <string>

constexpr UINT WM_SOCK_LOOKUP = WM_USER;
constexpr UINT WM_SOCK_EVENT = WM_USER + 1;

// The notifications the component asks for.
constexpr std::int32_t kSocketEventMask =
    winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CONNECT | winsock::FD_CLOSE;

constexpr std::size_t kLookupNameMax = 64;
constexpr std::size_t kAddressTextMax = 31;

using TMessageEvent = std::function<void(TMessage& Message)>;

class TVelkSocket : public TComponent {
public:
    explicit TVelkSocket(TComponent* AOwner);
    ~TVelkSocket() override;

    // Called when the asynchronous lookup has finished; fires OnHostResolved.
    virtual void HostResolved();

    // Library binding.
    bool LoadWinsock(const std::string& LibraryName);
    bool StartWinsock();
    void CleanupWinsock();
    void UnloadWinsock();

    // Connection operations; each leaves its result in LastError.
    void CreateSocket();
    void ResolveHost(const std::string& Name);
    void UseResolvedAddress();
    void SetAddress(const std::string& Text);
    void SetPort(std::uint16_t Port);
    std::string GetAddressText();
    void Connect();
    std::int32_t SendBuf(const char* Buffer, std::int32_t Count);
    std::int32_t ReceiveBuf(char* Buffer, std::int32_t Count);
    void Close();
    std::string GetLocalHostName();

    void StartTimeout(std::int32_t Seconds);
    void WndProc(TMessage& Message);

    // Fields, in declaration order.
    HWND WindowHandle = 0;
    winsock::SOCKET SocketHandle = winsock::INVALID_SOCKET;
    winsock::sockaddr_in RemoteAddr{};
    bool Connected = false;
    HMODULE LibHandle = 0;
    bool WinsockLoaded = false;
    bool WinsockStarted = false;
    std::string WinsockDescription;
    std::string WinsockStatus;
    std::int32_t WinsockMaxSockets = 0;
    TMessageEvent MessageHook;
    winsock::WSADATA WsaData{};
    TNotifyEvent OnHostResolved;
    TNotifyEvent OnConnect;
    TNotifyEvent OnClose;
    TNotifyEvent OnTimeout;
    TNotifyEvent OnRead;
    TNotifyEvent OnWrite;
    TNotifyEvent OnAccept;
    alignas(8) char HostEntBuffer[winsock::MAXGETHOSTSTRUCT] = {};
    winsock::in_addr ResolvedAddr{};
    winsock::HANDLE LookupHandle = 0;
    std::int32_t TimeoutConnect = 0;
    std::int32_t TimeoutArp = 0;
    std::int32_t TimeLeft = 0;
    UINT_PTR TimerId = 0;
    char LookupName[kLookupNameMax + 1] = {};
    std::string RemoteAddress;
    std::string RemoteHost;
    std::string RemoteServer;
    std::uint16_t RemotePort = 0;
    std::uint16_t LastError = 0;
    TTlsSettings Tls;

private:
    void StopTimeout();
    void Fire(const TNotifyEvent& event);
    // Records the library's last error, would-block counting as none.
    void RecordLibraryError();
    // What SendBuf and ReceiveBuf make of the library's result.
    std::int32_t TransferResult(int r);
};
