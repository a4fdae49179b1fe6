// One TLS client session over memory buffers: ciphertext from the peer is
// fed in, ciphertext for the peer is taken out, and plain text passes
// between. It knows nothing of sockets, so the socket component drives it
// from its own notifications and never waits on it.
#pragma once

#include "socket/tls_settings.h"

#include <cstddef>
#include <memory>
#include <string>

// How a TLS session failed; None while it has not.
enum class TTlsFailure {
    None,
    Expired,       // the certificate's time has run out
    NotYetValid,   // the certificate's time has not begun
    WrongHost,     // the certificate is not for the server name given
    UnknownIssuer, // no trusted issuer: a private or self-signed certificate
    PinMismatch,   // neither the certificate nor its key has the pinned digest
    Untrusted,     // any other refusal of the certificate
    Settings,      // the trust file cannot be read, or the pin is malformed
    Handshake,     // the peer does not speak TLS as asked (garbage, alert, old version)
    Closed,        // the connection ended before the handshake did
    TimedOut,      // the handshake took longer than its limit
    Session,       // the established session broke (bad record, alert)
};

// The failures that are a refusal of the server's certificate.
bool IsVerificationFailure(TTlsFailure failure);

class TTlsLayer {
public:
    enum class TProgress { Going, Done, Failed };
    // Read results besides a count of plain bytes.
    static constexpr int kWantMore = 0;
    static constexpr int kPeerEnded = -1; // the peer's close_notify
    static constexpr int kFailed = -2;

    TTlsLayer();
    ~TTlsLayer();
    TTlsLayer(const TTlsLayer&) = delete;
    TTlsLayer& operator=(const TTlsLayer&) = delete;

    // A client session for `serverName` (SNI and the name checked, or an
    // address checked as one); false, with the failure set, when the
    // settings cannot be used.
    bool Begin(const TTlsSettings& settings, const std::string& serverName);
    // Takes the handshake as far as the peer's bytes allow.
    TProgress Handshake();
    void Feed(const char* bytes, std::size_t count);
    // Ciphertext waiting for the peer; the caller erases what it has sent.
    std::string& Output() { return output_; }
    // Plain bytes read into `buffer` (> 0), or one of the results above.
    int Read(char* buffer, int count);
    // Encrypts all of it into Output(); false when the session has failed.
    bool Write(const char* bytes, std::size_t count);
    // The close_notify into Output(), for an established session.
    void Shutdown();
    // Marks the handshake as ended by the connection's end or error.
    void Fail(TTlsFailure failure, const std::string& text);

    bool Established() const { return established_; }
    // The peer's close_notify has come: the session ended cleanly.
    bool PeerEnded() const;
    bool Failed() const { return failure_ != TTlsFailure::None; }
    // Bytes fed but not yet read through.
    bool HasInput() const;
    TTlsFailure Failure() const { return failure_; }
    const std::string& FailureText() const { return failureText_; }
    // Protocol version and cipher, for the trace.
    std::string Description() const;

private:
    struct Session;
    // After a handshake: the pin, when one is given.
    bool CheckPin();
    // The reason a handshake step failed, from the verification result and
    // the library's error queue.
    void FailFromLibrary(TTlsFailure otherwise, const char* what);

    std::unique_ptr<Session> session_;
    std::string pin_;
    std::string output_;
    bool established_ = false;
    TTlsFailure failure_ = TTlsFailure::None;
    std::string failureText_;
};
