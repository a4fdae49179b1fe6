/*
 * Runs an OpenSSL client session with no socket under it: Feed puts ciphertext into a memory BIO,
 * and what the library writes is appended to output_ through the string sink. Begin must succeed
 * before Handshake, which is called again after more bytes are fed for as long as it returns
 * Going. Read and Write work only once established_ is set, which waits for the pin check. Fail
 * keeps the first failure and clears established_, so later reads and writes are refused.
 * OpenSSL's error queue belongs to the thread, not the session, so leftovers are cleared before
 * calls that are judged by it.
 */
#include "socket/tls_layer.h"
#include "socket/string_bio.h"
#include "socket/system_trust.h"
#include "socket/tls_verify.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>

namespace {

// The plain text of one record, and what sealing adds to it at most (header,
// explicit nonce, content type, tag).
constexpr std::size_t kRecordPlainMax = 16 * 1024;
constexpr std::size_t kRecordOverheadMax = 64;

// Before each call whose failure is read from the queue. Clearing an empty
// queue still walks all its slots, and that is paid on every read and write.
void ClearErrors()
{
    if (ERR_peek_error() != 0)
        ERR_clear_error();
}

// The library's own text for the oldest error in its queue, which it empties.
std::string LibraryReason()
{
    // Takes the oldest error off the queue; the rest are dropped below. An empty queue gives an
    // empty text, which FailFromLibrary replaces with words of its own.
    unsigned long e = ERR_get_error();
    std::string text;
    if (e != 0) {
        const char* reason = ERR_reason_error_string(e);
        text = reason ? reason : "error " + std::to_string(ERR_GET_REASON(e));
    }
    ClearErrors();
    return text;
}

struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

} // namespace

// Settings counts too, although no certificate has been seen by then: an unusable pin or trust
// file is answered like a refusal. Handshake, Closed, TimedOut and Session give false.
bool IsVerificationFailure(TTlsFailure failure)
{
    switch (failure) {
    case TTlsFailure::Expired:
    case TTlsFailure::NotYetValid:
    case TTlsFailure::WrongHost:
    case TTlsFailure::UnknownIssuer:
    case TTlsFailure::PinMismatch:
    case TTlsFailure::Untrusted:
    case TTlsFailure::Settings:
        return true;
    default:
        return false;
    }
}

// Members are destroyed from the last to the first: ssl goes first and takes both BIOs with it,
// then the context, then the sink's method. Keep that order when adding members.
struct TTlsLayer::Session {
    // Freed last: the output BIO that ssl owns is made with it.
    TBioMethod sinkMethod;
    std::unique_ptr<SSL_CTX, CtxFree> ctx;
    std::unique_ptr<SSL, SslFree> ssl;
    BIO* in = nullptr;  // owned by ssl
    BIO* out = nullptr; // owned by ssl
    std::string serverName;
    // Kept for FailFromLibrary: with the checks off the library may still record a bad
    // verification result, which must not be named as the cause of another failure.
    bool skipVerify = false;
};

TTlsLayer::TTlsLayer() = default;
TTlsLayer::~TTlsLayer() = default;

// The session is built in a local and moved into session_ at the very end, so a setup that fails
// halfway is never seen by the other methods.
bool TTlsLayer::Begin(const TTlsSettings& settings, const std::string& serverName)
{
    ClearErrors();
    auto s = std::make_unique<Session>();
    s->serverName = serverName;
    s->skipVerify = settings.SkipVerify;
    s->ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!s->ctx || SSL_CTX_set_min_proto_version(s->ctx.get(), TLS1_2_VERSION) != 1) {
        Fail(TTlsFailure::Settings, "TLS cannot be set up: " + LibraryReason());
        return false;
    }
    if (!settings.Pin.empty()) {
        pin_ = PinDigest(settings.Pin);
        // A pin that was given but cannot be decoded has to stop here: an empty pin_ means "no
        // pin" to CheckPin, which would then accept the certificate without comparing it.
        if (pin_.empty()) {
            Fail(TTlsFailure::Settings, "the pin is not sha256/ and the base64 of 32 bytes: " + settings.Pin);
            return false;
        }
    }
    if (!settings.TrustFile.empty()) {
        if (SSL_CTX_load_verify_locations(s->ctx.get(), settings.TrustFile.c_str(), nullptr) != 1) {
            Fail(TTlsFailure::Settings, "cannot read the trust file " + settings.TrustFile + ": " + LibraryReason());
            return false;
        }
    } else if (!UseSystemTrust(s->ctx.get())) {
        Fail(TTlsFailure::Settings, "cannot read the system's trust store: " + LibraryReason());
        return false;
    }
    // With SkipVerify the handshake goes on whatever the chain looks like, though CheckPin still
    // applies a given pin. With a pin, PinnedVerify lets issuer and name errors pass; without one,
    // the library's own verdict stands.
    if (settings.SkipVerify)
        SSL_CTX_set_verify(s->ctx.get(), SSL_VERIFY_NONE, nullptr);
    else
        SSL_CTX_set_verify(s->ctx.get(), SSL_VERIFY_PEER, pin_.empty() ? nullptr : PinnedVerify);

    s->ssl.reset(SSL_new(s->ctx.get()));
    s->in = BIO_new(BIO_s_mem());
    s->sinkMethod = NewStringSinkMethod();
    s->out = NewStringSink(s->sinkMethod.get(), &output_);
    // Until SSL_set_bio takes them, the two BIOs have no owner and are freed by hand; BIO_free
    // accepts null. The sink must go before s is destroyed, because s holds its method.
    if (!s->ssl || !s->in || !s->out) {
        BIO_free(s->in);
        BIO_free(s->out);
        Fail(TTlsFailure::Settings, "TLS cannot be set up: " + LibraryReason());
        return false;
    }
    // An empty input buffer means "more to come", not the end of the stream.
    BIO_set_mem_eof_return(s->in, -1);
    // From here ssl owns both BIOs, and the pointers in Session must not be freed.
    SSL_set_bio(s->ssl.get(), s->in, s->out);
    if (!serverName.empty() && !AimVerification(s->ssl.get(), serverName, !settings.SkipVerify)) {
        Fail(TTlsFailure::Settings, "cannot check the certificate against " + serverName);
        return false;
    }
    SSL_set_connect_state(s->ssl.get());
    session_ = std::move(s);
    return true;
}

TTlsLayer::TProgress TTlsLayer::Handshake()
{
    if (failure_ != TTlsFailure::None || !session_)
        return TProgress::Failed;
    if (established_)
        return TProgress::Done;
    ClearErrors();
    int r = SSL_do_handshake(session_->ssl.get());
    if (r == 1) {
        // The pin comes before established_, so no plain text passes to or from a peer whose
        // certificate does not match.
        if (!CheckPin())
            return TProgress::Failed;
        established_ = true;
        return TProgress::Done;
    }
    int e = SSL_get_error(session_->ssl.get(), r);
    // Not a failure: the fed bytes have run out. The library keeps its place, and the next call
    // goes on from there.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
        return TProgress::Going;
    FailFromLibrary(TTlsFailure::Handshake, nullptr);
    return TProgress::Failed;
}

bool TTlsLayer::CheckPin()
{
    if (pin_.empty())
        return true;
    if (MatchesPin(SSL_get0_peer_certificate(session_->ssl.get()), pin_))
        return true;
    Fail(TTlsFailure::PinMismatch, "certificate does not match the pin (pin mismatch)");
    // The peer learns why the session goes.
    Shutdown();
    return false;
}

void TTlsLayer::FailFromLibrary(TTlsFailure otherwise, const char* what)
{
    // The verification result is preferred to the queue's text because it tells an expired
    // certificate from a wrong host. Errors that PinnedVerify lets pass were reset to X509_V_OK
    // and do not show up here.
    long result = SSL_get_verify_result(session_->ssl.get());
    std::string reason = LibraryReason();
    if (result != X509_V_OK && !session_->skipVerify) {
        std::string text;
        TTlsFailure f = VerificationFailure(result, text, session_->serverName);
        Fail(f, text);
        return;
    }
    if (reason.empty())
        reason = "the peer's bytes are not TLS";
    Fail(otherwise, what ? std::string(what) + ": " + reason : reason);
}

void TTlsLayer::Fail(TTlsFailure failure, const std::string& text)
{
    // The first cause wins: when the socket reports Closed after a pin mismatch, the mismatch
    // stays.
    if (failure_ != TTlsFailure::None)
        return;
    failure_ = failure;
    failureText_ = text;
    established_ = false;
}

void TTlsLayer::Feed(const char* bytes, std::size_t count)
{
    // The memory BIO grows to hold the bytes, whose count must fit an int. Before Begin has
    // succeeded they are dropped.
    if (session_ && count > 0)
        BIO_write(session_->in, bytes, static_cast<int>(count));
}

bool TTlsLayer::PeerEnded() const
{
    // The flag is set when the library processes the alert, not when Feed stores its bytes.
    return session_ && (SSL_get_shutdown(session_->ssl.get()) & SSL_RECEIVED_SHUTDOWN) != 0;
}

bool TTlsLayer::HasInput() const
{
    // Bytes can wait in two places: ciphertext in the input BIO, and plain text of an opened
    // record that a short read left inside ssl.
    return session_ && (BIO_ctrl_pending(session_->in) > 0 || SSL_pending(session_->ssl.get()) > 0);
}

int TTlsLayer::Read(char* buffer, int count)
{
    // Fail clears established_, so a broken session lands here and keeps returning kFailed; before
    // the handshake is done the answer is kWantMore.
    if (!established_ || count <= 0)
        return failure_ != TTlsFailure::None ? kFailed : kWantMore;
    ClearErrors();
    int r = SSL_read(session_->ssl.get(), buffer, count);
    // Reading may answer the peer (a key update, for one).
    if (r > 0)
        return r;
    switch (SSL_get_error(session_->ssl.get(), r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return kWantMore;
    case SSL_ERROR_ZERO_RETURN:
        return kPeerEnded;
    default:
        FailFromLibrary(TTlsFailure::Session, nullptr);
        return kFailed;
    }
}

bool TTlsLayer::Write(const char* bytes, std::size_t count)
{
    if (!established_)
        return false;
    // Room for the records at once: grown by appends, the buffer would end
    // up half as large again as the records it holds.
    const std::size_t records = count / kRecordPlainMax + 1;
    // For 65536 bytes, records is 65536 / 16384 + 1 = 5, so 65536 + 320 bytes are reserved beyond
    // what already waits.
    output_.reserve(output_.size() + count + records * kRecordOverheadMax);
    while (count > 0) {
        // SSL_write takes an int, so a larger count goes in several rounds.
        int n = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
        ClearErrors();
        int r = SSL_write(session_->ssl.get(), bytes, n);
        if (r <= 0) {
            FailFromLibrary(TTlsFailure::Session, nullptr);
            return false;
        }
        bytes += r;
        count -= static_cast<std::size_t>(r);
    }
    return true;
}

void TTlsLayer::Shutdown()
{
    if (!session_)
        return;
    ClearErrors();
    // The result is not needed: 0 only says that the peer's close_notify has not come yet. Errors
    // are cleared again so that none is left for a later call.
    SSL_shutdown(session_->ssl.get());
    ClearErrors();
}

std::string TTlsLayer::Description() const
{
    if (!session_)
        return {};
    return std::string(SSL_get_version(session_->ssl.get())) + " " + SSL_get_cipher_name(session_->ssl.get());
}
