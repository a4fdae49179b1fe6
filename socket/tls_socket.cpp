// The socket component's TLS layer: the handshake driven by the read
// notifications, plain text gathered into records and handed to the
// sockets library as ciphertext, ciphertext read and opened on receive.
#include "socket/velksock.h"

#include <algorithm>

using namespace winsock;

namespace {
// Small sends are gathered up to this much plain text, sealed as a few
// records that go to the sockets library in one send.
constexpr std::size_t kRecordPlain = 64 * 1024;
// A send this large is encrypted straight from the caller's bytes.
constexpr std::size_t kDirectWrite = 64 * 1024;
// A record with its header and tag fits one receive.
constexpr int kCipherChunk = 17 * 1024;
// Receives per read notification; the library notifies again for the rest.
constexpr int kPullsPerRead = 16;
} // namespace

bool TVelkSocket::StartTls(const std::string& ServerName)
{
    TlsDrop();
    TlsFailure = TTlsFailure::None;
    TlsFailureText.clear();
    auto layer = std::make_shared<TTlsLayer>();
    if (!layer->Begin(Tls, ServerName)) {
        TlsFailure = layer->Failure();
        TlsFailureText = layer->FailureText();
        return false;
    }
    tls_ = std::move(layer);
    // The gather made whole once: grown by appends, it would end up twice its
    // size.
    tlsPlain_.reserve(kRecordPlain);
    if (TimeoutHandshake > 0)
        SetTimer(WindowHandle, kHandshakeTimerId, static_cast<UINT>(TimeoutHandshake) * 1000);
    tls_->Handshake();
    LastError = 0;
    if (!TlsFlush())
        return false;
    // What is already here belongs to the handshake; reading it also asks
    // the library for the next read notification, as a plain reader's last
    // receive would.
    if (!TlsPull()) {
        tls_->Fail(TTlsFailure::Closed, "the server closed the connection during the handshake");
    } else if (tls_->Handshake() == TTlsLayer::TProgress::Failed || !TlsFlush()) {
        tls_->Fail(TTlsFailure::Closed, "the connection failed during the handshake");
    }
    if (tls_->Failed()) {
        TlsFailure = tls_->Failure();
        TlsFailureText = tls_->FailureText();
        return false;
    }
    return true;
}

bool TVelkSocket::TlsPull()
{
    char cipher[kCipherChunk];
    for (int i = 0; i < kPullsPerRead; ++i) {
        const int r = TlsPullOnce(cipher, sizeof cipher);
        if (r == 0)
            return false;
        if (r < 0)
            return LastError == 0;
    }
    return true;
}

bool TVelkSocket::TlsActive() const { return tls_ && tls_->Established(); }

bool TVelkSocket::TlsHandshaking() const { return tls_ && !tls_->Established() && !tls_->Failed(); }

std::string TVelkSocket::TlsDescription() const { return tls_ ? tls_->Description() : std::string(); }

void TVelkSocket::TlsRead()
{
    if (!TlsHandshaking())
        return;
    const bool ended = !TlsPull();
    TTlsLayer::TProgress p = tls_->Handshake();
    if (!TlsFlush() && p != TTlsLayer::TProgress::Failed)
        tls_->Fail(TTlsFailure::Closed, "the connection failed during the handshake");
    else if (ended && p == TTlsLayer::TProgress::Going)
        tls_->Fail(TTlsFailure::Closed, "the server closed the connection during the handshake");
    if (tls_->Established() || tls_->Failed())
        TlsHandshakeEnded();
}

void TVelkSocket::TlsHandshakeEnded()
{
    KillTimer(WindowHandle, kHandshakeTimerId);
    TlsFailure = tls_->Failure();
    TlsFailureText = tls_->FailureText();
    const std::shared_ptr<TTlsLayer> session = tls_;
    Fire(OnHandshake);
    // What came behind the handshake's last bytes waits in the session, and
    // the library will not notify for it again.
    if (tls_ == session && session->Established() && session->HasInput())
        Fire(OnRead);
}

void TVelkSocket::TlsWritable()
{
    if (tls_)
        TlsFlush();
}

void TVelkSocket::TlsClosed()
{
    // After the peer's close_notify, a reset is the answer to ours.
    if (tls_->PeerEnded())
        LastError = 0;
    if (!TlsHandshaking())
        return;
    tls_->Fail(TTlsFailure::Closed, "the server closed the connection during the handshake");
    TlsHandshakeEnded();
}

void TVelkSocket::TlsTimedOut()
{
    KillTimer(WindowHandle, kHandshakeTimerId);
    if (!TlsHandshaking())
        return;
    tls_->Fail(TTlsFailure::TimedOut,
               "no end of the handshake within " + std::to_string(TimeoutHandshake) + " seconds");
    TlsHandshakeEnded();
}

std::int32_t TVelkSocket::TlsSend(const char* Buffer, std::int32_t Count)
{
    if (!tls_->Established()) {
        LastError = tls_->Failed() ? WSAECONNABORTED : WSAENOTCONN;
        return 0;
    }
    // Ciphertext the library could not take yet goes first.
    if (!TlsFlush())
        return 0;
    LastError = 0;
    if (!tls_->Output().empty() || Count <= 0)
        return 0;
    const auto count = static_cast<std::size_t>(Count);
    if (tlsPlain_.empty() && count >= kRecordPlain) {
        const std::size_t take = std::min(count, kDirectWrite);
        return TlsEncrypt(Buffer, take) && TlsFlush() ? static_cast<std::int32_t>(take) : 0;
    }
    const std::size_t take = std::min(count, kRecordPlain - tlsPlain_.size());
    tlsPlain_.append(Buffer, take);
    if (tlsPlain_.size() >= kRecordPlain) {
        if (!TlsSeal())
            return 0;
    } else {
        TlsQueueSeal();
    }
    return static_cast<std::int32_t>(take);
}

bool TVelkSocket::GatherSend(const char* Buffer, std::size_t Count)
{
    // The seal already queued, an append that stays short of a record is
    // all that TlsSend would do.
    if (!tls_ || !tlsSealQueued_ || Count >= kRecordPlain - tlsPlain_.size() || !tls_->Output().empty() ||
        !tls_->Established())
        return false;
    tlsPlain_.append(Buffer, Count);
    LastError = 0;
    return true;
}

std::int32_t TVelkSocket::TlsReceive(char* Buffer, std::int32_t Count)
{
    if (!tls_->Established()) {
        if (tls_->Failed())
            LastError = WSAECONNABORTED;
        return 0;
    }
    char cipher[kCipherChunk];
    for (int i = 0; i < kPullsPerRead; ++i) {
        // With nothing new fed, the library has nothing to open, and asking
        // it costs as much as a read that finds a record.
        if (!tls_->HasInput() && !tls_->Failed() && !tls_->PeerEnded()) {
            if (TlsPullOnce(cipher, sizeof cipher) <= 0)
                return 0;
            continue;
        }
        int n = tls_->Read(Buffer, Count);
        if (!TlsFlush())
            return 0;
        if (n > 0) {
            LastError = 0;
            if (tls_->HasInput())
                TlsAnnounceRest();
            return n;
        }
        if (n == TTlsLayer::kFailed) {
            TlsFailure = tls_->Failure();
            TlsFailureText = tls_->FailureText();
            LastError = WSAECONNABORTED;
            return 0;
        }
        // The peer's close_notify: ours answers it (a peer may wait for it
        // before it closes), then only its close is still to come.
        if (n == TTlsLayer::kPeerEnded) {
            tls_->Shutdown();
            TlsFlush();
            // The peer may have gone already: our answer only draws a reset.
            LastError = 0;
            return 0;
        }
        if (TlsPullOnce(cipher, sizeof cipher) <= 0)
            return 0;
    }
    return 0;
}

int TVelkSocket::TlsPullOnce(char* cipher, int size)
{
    const int r = winsock_entry::recv()(SocketHandle, cipher, size, 0);
    if (r > 0)
        tls_->Feed(cipher, static_cast<std::size_t>(r));
    else if (r == SOCKET_ERROR)
        RecordLibraryError();
    return r;
}

bool TVelkSocket::TlsSeal()
{
    if (!tlsPlain_.empty()) {
        if (!TlsEncrypt(tlsPlain_.data(), tlsPlain_.size()))
            return false;
        tlsPlain_.clear();
    }
    return TlsFlush();
}

bool TVelkSocket::TlsEncrypt(const char* bytes, std::size_t count)
{
    if (tls_->Write(bytes, count))
        return true;
    TlsFailure = tls_->Failure();
    TlsFailureText = tls_->FailureText();
    LastError = WSAECONNABORTED;
    return false;
}

bool TVelkSocket::TlsFlush()
{
    std::string& out = tls_->Output();
    std::size_t sent = 0;
    bool ok = true;
    while (sent < out.size()) {
        const int want = static_cast<int>(std::min<std::size_t>(out.size() - sent, 1 << 30));
        int r = winsock_entry::send()(SocketHandle, out.data() + sent, want, 0);
        if (r > 0) {
            sent += static_cast<std::size_t>(r);
            continue;
        }
        if (r == SOCKET_ERROR) {
            RecordLibraryError();
            ok = LastError == 0;
        }
        // Full: the library's write notification brings us back.
        break;
    }
    out.erase(0, sent);
    return ok;
}

void TVelkSocket::TlsQueueSeal()
{
    if (tlsSealQueued_)
        return;
    tlsSealQueued_ = true;
    // Small sends in one pass of the event loop share a record; the record
    // goes to the library before the loop next waits.
    const std::weak_ptr<TTlsLayer> session = tls_;
    if (RunBeforeWait([this, session] {
            const std::shared_ptr<TTlsLayer> s = session.lock();
            if (!s || s != tls_)
                return;
            tlsSealQueued_ = false;
            if (s->Established())
                TlsSeal();
        }))
        return;
    tlsSealQueued_ = false;
    TlsSeal();
}

void TVelkSocket::TlsAnnounceRest()
{
    if (tlsReadPosted_)
        return;
    tlsReadPosted_ = true;
    PostMessage(WindowHandle, WM_SOCK_EVENT, static_cast<WPARAM>(SocketHandle), MakeSelectReply(FD_READ, 0));
}

void TVelkSocket::TlsDrop()
{
    if (tls_)
        KillTimer(WindowHandle, kHandshakeTimerId);
    tls_.reset();
    tlsPlain_.clear();
    tlsSealQueued_ = false;
    tlsReadPosted_ = false;
}
