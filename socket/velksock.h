// TVelkSocket: one outgoing TCP connection over Windows Sockets 1.1 in its
// asynchronous mode. Notifications arrive as messages to a hidden window and
// become events; a one-second countdown limits lookup and connection set-up.
#pragma once

#include "platform/classes.h"
#include "platform/library.h"
#include "platform/messages.h"
#include "socket/tls_layer.h"
#include "socket/tls_settings.h"
#include "socket/winsock_table.h"
#include "wsock32/winsock.h"

#include <cstdint>
#include <memory>
#include <string>

constexpr UINT WM_SOCK_LOOKUP = WM_USER;
constexpr UINT WM_SOCK_EVENT = WM_USER + 1;

// The notifications the component asks for.
constexpr std::int32_t kSocketEventMask =
    winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CONNECT | winsock::FD_CLOSE;

// The countdown's timer, and the one that limits a TLS handshake.
constexpr UINT_PTR kCountdownTimerId = 1;
constexpr UINT_PTR kHandshakeTimerId = 2;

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
    // What SendBuf does with a small send over TLS while the gather has room
    // and nothing waits to go out: the bytes join the next record, LastError
    // is 0. False, with nothing done, in every other case.
    bool GatherSend(const char* Buffer, std::size_t Count);
    std::int32_t ReceiveBuf(char* Buffer, std::int32_t Count);
    void Close();
    std::string GetLocalHostName();

    void StartTimeout(std::int32_t Seconds);
    void WndProc(TMessage& Message);

    // TLS over the open connection. StartTls begins the client handshake
    // for ServerName with the settings in Tls and returns false, with
    // TlsFailure set, when they cannot be used; the handshake then runs on
    // the read notifications and ends in OnHandshake, TlsFailure telling
    // how. Once established, SendBuf and ReceiveBuf carry plain text.
    bool StartTls(const std::string& ServerName);
    bool TlsActive() const;
    bool TlsHandshaking() const;
    // Protocol and cipher of the session, for a trace.
    std::string TlsDescription() const;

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
    // Seconds a TLS handshake may take; 0 means no limit.
    std::int32_t TimeoutHandshake = 0;
    TNotifyEvent OnHandshake;
    TTlsFailure TlsFailure = TTlsFailure::None;
    std::string TlsFailureText;

private:
    void StopTimeout();
    void Fire(const TNotifyEvent& event);
    // Records the library's last error, would-block counting as none.
    void RecordLibraryError();
    // What SendBuf and ReceiveBuf make of the library's result.
    std::int32_t TransferResult(int r);

    // The TLS side of the notifications and transfers (tls_socket.cpp).
    void TlsRead();
    void TlsWritable();
    void TlsClosed();
    void TlsTimedOut();
    // The peer's ciphertext into the session until the library has no
    // more; false once the connection has ended or failed.
    bool TlsPull();
    // One receive fed to the session: what recv returned, its error
    // recorded (a would-block leaves LastError at 0).
    int TlsPullOnce(char* cipher, int size);
    std::int32_t TlsSend(const char* Buffer, std::int32_t Count);
    std::int32_t TlsReceive(char* Buffer, std::int32_t Count);
    // Gathered plain text into a record, then ciphertext to the library;
    // false, with LastError set, when the library fails.
    bool TlsSeal();
    // Plain text into ciphertext in the session's output; false, with the
    // failure recorded, when the session fails.
    bool TlsEncrypt(const char* bytes, std::size_t count);
    bool TlsFlush();
    void TlsQueueSeal();
    void TlsHandshakeEnded();
    // Plain text stays in the session after a receive: the library will
    // not announce it, so the component does, once until the next FD_READ.
    void TlsAnnounceRest();
    // Ends the session without a word to the peer (the socket is going).
    void TlsDrop();

    std::shared_ptr<TTlsLayer> tls_;
    std::string tlsPlain_;     // plain text gathered for the next record
    bool tlsSealQueued_ = false;
    bool tlsReadPosted_ = false;
};
