// The TLS layer of the socket component against a real TLS peer (Python's
// ssl module) with certificates made for the test, and against peers that
// are no TLS server at all.
#include "socket_support.h"
#include "scoped_env.h"
#include "tls_fixture.h"
#include "socket/tls_verify.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A folder laid out as the system's hashed one, holding `pem` under its
// subject's hash; empty when it cannot be made.
std::string HashedFolder(const TempDir& dir, const std::string& pem)
{
    std::FILE* f = std::fopen(pem.c_str(), "r");
    if (!f)
        return {};
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert)
        return {};
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    std::error_code ec;
    std::filesystem::copy_file(pem, dir.File(name), ec);
    return ec ? std::string() : dir.path();
}

// Sends all of `data`, pumping while the socket takes nothing.
bool SendAll(TVelkSocket& s, const std::string& data)
{
    std::size_t sent = 0;
    return PumpUntil(
        [&] {
            while (sent < data.size()) {
                std::int32_t n = s.SendBuf(data.data() + sent,
                                           static_cast<std::int32_t>(std::min<std::size_t>(data.size() - sent, 1 << 20)));
                if (s.LastError != 0 || n == 0)
                    return false;
                sent += static_cast<std::size_t>(n);
            }
            return true;
        },
        20s) && s.LastError == 0;
}

// Receives plain text until `want` bytes came (or time runs out).
std::string ReceiveSome(TVelkSocket& s, std::size_t want)
{
    std::string got;
    char buffer[4096];
    PumpUntil(
        [&] {
            for (std::int32_t n; got.size() < want && (n = s.ReceiveBuf(buffer, sizeof buffer)) > 0;)
                got.append(buffer, static_cast<std::size_t>(n));
            return got.size() >= want || s.LastError != 0;
        },
        20s);
    return got;
}

class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certs = new TestCertificates;
        peer = new TlsPeer(*certs, {"valid", "expired", "wronghost", "selfsigned"});
    }
    static void TearDownTestSuite()
    {
        delete peer;
        delete certs;
        peer = nullptr;
        certs = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s.StartWinsock()); }

    // Connects to `port` and runs the handshake for `serverName` to its end.
    ::testing::AssertionResult Handshake(std::uint16_t port, const std::string& serverName)
    {
        ConnectTo(s, port);
        if (!log.WaitFor("Connect") || s.LastError != 0)
            return ::testing::AssertionFailure() << "no connection: " << s.LastError;
        if (!s.StartTls(serverName))
            return ::testing::AssertionSuccess() << "refused at the start";
        if (s.LastError != 0)
            return ::testing::AssertionFailure() << "StartTls left " << s.LastError;
        if (!log.WaitFor("Handshake"))
            return ::testing::AssertionFailure() << "no end of the handshake: " << log.Names();
        return ::testing::AssertionSuccess();
    }

    // Waits until the peer's log for `name` holds `n` lines.
    std::vector<std::string> PeerLog(const std::string& name, std::size_t n)
    {
        PumpUntil([&] { return peer->Log(name).size() >= n; }, 10s);
        return peer->Log(name);
    }

    static inline TestCertificates* certs = nullptr;
    static inline TlsPeer* peer = nullptr;
    TVelkSocket s{nullptr};
    EventLog log{s};
};

} // namespace

TEST_F(Tls, TheCertificateIsTrustedOnlyWhenIssuerTimeAndNameAllow)
{
    struct Case {
        const char* what;
        const char* cert;     // the peer's listener
        const char* name;     // the server name as given
        // "ca" = trust file, "store" = the CA as the system's bundle, "folder" =
        // the CA in the system's hashed folder, "" = the real store
        const char* trust;
        std::string pin;
        bool skip;
        TTlsFailure failure;
        const char* text;     // a part of the failure's text
    };
    const Case cases[] = {
        {"valid, trust file", "valid", "mail.test", "ca", "", false, TTlsFailure::None, ""},
        {"valid, by address", "valid", "127.0.0.1", "ca", "", false, TTlsFailure::None, ""},
        {"valid, system store", "valid", "mail.test", "store", "", false, TTlsFailure::None, ""},
        {"valid, system store's hashed folder", "valid", "mail.test", "folder", "", false, TTlsFailure::None, ""},
        {"private CA unknown to the real store", "valid", "mail.test", "", "", false, TTlsFailure::UnknownIssuer,
         "unknown issuer"},
        {"expired", "expired", "mail.test", "ca", "", false, TTlsFailure::Expired, "expired"},
        {"issued for another host", "wronghost", "mail.test", "ca", "", false, TTlsFailure::WrongHost,
         "not for mail.test (wrong host)"},
        {"another address", "valid", "192.0.2.7", "ca", "", false, TTlsFailure::WrongHost, "192.0.2.7"},
        {"self-signed", "selfsigned", "mail.test", "ca", "", false, TTlsFailure::UnknownIssuer, "unknown issuer"},
        {"self-signed, certificate pinned", "selfsigned", "mail.test", "", certs->CertPin("selfsigned"), false,
         TTlsFailure::None, ""},
        {"self-signed, key pinned, other name", "selfsigned", "relay.test", "", certs->KeyPin("selfsigned"), false,
         TTlsFailure::None, ""},
        {"pinned, another certificate", "valid", "mail.test", "ca", certs->KeyPin("selfsigned"), false,
         TTlsFailure::PinMismatch, "pin mismatch"},
        {"pinned, expired", "expired", "mail.test", "", certs->CertPin("expired"), false, TTlsFailure::Expired,
         "expired"},
        {"self-signed, verification skipped", "selfsigned", "other.test", "", "", true, TTlsFailure::None, ""},
        {"skipped, but pinned to another", "selfsigned", "mail.test", "", certs->CertPin("valid"), true,
         TTlsFailure::PinMismatch, "pin mismatch"},
    };
    // Without SSL_CERT_FILE the bundle, which lacks the test's CA, is not
    // read once the folder has hashed names.
    TempDir hashed;
    const std::string folder = HashedFolder(hashed, certs->Cert("ca"));
    ASSERT_FALSE(folder.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVelkSocket sock(nullptr);
        ASSERT_TRUE(sock.StartWinsock());
        EventLog events(sock);
        const std::string trust = c.trust;
        ScopedEnv file("SSL_CERT_FILE", trust == "store" ? std::optional<std::string>(certs->Cert("ca")) : std::nullopt);
        ScopedEnv dir("SSL_CERT_DIR", trust == "store"    ? std::optional<std::string>("/nonexistent")
                                      : trust == "folder" ? std::optional<std::string>(folder)
                                                          : std::nullopt);
        sock.Tls.Mode = TTlsMode::StartTls;
        sock.Tls.TrustFile = trust == "ca" ? certs->Cert("ca") : "";
        sock.Tls.Pin = c.pin;
        sock.Tls.SkipVerify = c.skip;
        const std::size_t logged = peer->Log(c.cert).size();

        ConnectTo(sock, peer->port(c.cert));
        ASSERT_TRUE(events.WaitFor("Connect"));
        ASSERT_TRUE(sock.StartTls(c.name)) << sock.TlsFailureText;
        ASSERT_TRUE(events.WaitFor("Handshake")) << events.Names();
        EXPECT_EQ(sock.TlsFailure, c.failure) << sock.TlsFailureText;
        EXPECT_NE(sock.TlsFailureText.find(c.text), std::string::npos) << sock.TlsFailureText;
        EXPECT_EQ(IsVerificationFailure(sock.TlsFailure), c.failure != TTlsFailure::None);
        EXPECT_EQ(sock.TlsActive(), c.failure == TTlsFailure::None);
        const std::string names = events.Names();
        EXPECT_LT(names.find("Handshake"), names.find("Read"))
            << "nothing is read as text during the handshake: " << names;

        // The peer saw the name (never an address) and, for a refusal, an
        // end before any text.
        std::vector<std::string> seen = PeerLog(c.cert, logged + 2);
        ASSERT_GE(seen.size(), logged + 2);
        const bool address = std::string(c.name).find_first_not_of("0123456789.") == std::string::npos;
        EXPECT_EQ(seen[logged], address ? "sni -" : std::string("sni ") + c.name);
        if (c.failure == TTlsFailure::None) {
            EXPECT_EQ(seen[logged + 1].rfind("handshake ok TLSv1.", 0), 0u) << seen[logged + 1];
            EXPECT_EQ(ReceiveSome(sock, 7), "ready\r\n");
            EXPECT_NE(sock.TlsDescription().find("TLSv1."), std::string::npos) << sock.TlsDescription();
        }
        sock.Close();
        EXPECT_FALSE(sock.TlsActive());
        if (c.failure == TTlsFailure::None) {
            EXPECT_EQ(PeerLog(c.cert, logged + 3).back(), "end clean");
        }
    }
}

TEST_F(Tls, SettingsThatCannotBeUsedRefuseTheStart)
{
    struct Case {
        const char* what;
        std::string trust;
        std::string pin;
        const char* text;
    };
    for (const Case& c : {Case{"missing trust file", "/nonexistent/trust.pem", "", "/nonexistent/trust.pem"},
                          Case{"pin without its kind", "", "912OGwHGOTU4swQaT3IjXTLMElt8JMIq5BIdxwnvMoc=", "pin"},
                          Case{"pin of 31 bytes", "", "sha256/912OGwHGOTU4swQaT3IjXTLMElt8JMIq5BIdxwnvMo==", "pin"}}) {
        SCOPED_TRACE(c.what);
        TVelkSocket sock(nullptr);
        ASSERT_TRUE(sock.StartWinsock());
        EventLog events(sock);
        sock.Tls.TrustFile = c.trust;
        sock.Tls.Pin = c.pin;
        ConnectTo(sock, peer->port("valid"));
        ASSERT_TRUE(events.WaitFor("Connect"));
        EXPECT_FALSE(sock.StartTls("mail.test"));
        EXPECT_EQ(sock.TlsFailure, TTlsFailure::Settings);
        EXPECT_NE(sock.TlsFailureText.find(c.text), std::string::npos) << sock.TlsFailureText;
        EXPECT_FALSE(sock.TlsHandshaking());
        PumpFor(100ms);
        EXPECT_EQ(events.Count("Handshake"), 0);
    }
}

TEST_F(Tls, PlainTextGoesBothWaysAndTheSessionEndsWithACloseNotify)
{
    TlsPeer own(*certs, {"valid"});
    s.Tls.TrustFile = certs->Cert("ca");
    ASSERT_TRUE(Handshake(own.port("valid"), "mail.test"));
    ASSERT_TRUE(s.TlsActive()) << s.TlsFailureText;
    ASSERT_EQ(ReceiveSome(s, 7), "ready\r\n");

    // One short line: no later send pushes it out, the event loop does.
    ASSERT_TRUE(SendAll(s, "HELO here\r\n"));
    EXPECT_EQ(ReceiveSome(s, 11), "HELO here\r\n");

    // Many small sends and a few large ones, a good deal more than one
    // record and more than the library buffers at once.
    std::string big;
    for (int i = 0; big.size() < (3u << 20); ++i)
        big += std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)) + "\r\n";
    std::size_t at = 0;
    for (std::size_t piece : {1u, 76u, 78u, 16384u, 16385u, 70000u, 1u << 20}) {
        ASSERT_TRUE(SendAll(s, big.substr(at, piece)));
        at += piece;
    }
    ASSERT_TRUE(SendAll(s, big.substr(at)));
    std::string echoed = ReceiveSome(s, big.size());
    ASSERT_EQ(echoed.size(), big.size());
    EXPECT_TRUE(echoed == big) << "the echo differs";

    s.Close();
    PumpUntil([&] { return own.Log("valid").size() >= 3; }, 10s);
    EXPECT_EQ(own.Log("valid"), (std::vector<std::string>{"sni mail.test", own.Log("valid").at(1), "end clean"}));
}

// A reader that takes less than came, one byte per read notification, as
// a Windows Sockets reader may: what stays in the session is announced
// again, as the library announces what stays in the connection.
TEST_F(Tls, PlainTextLeftInTheSessionIsAnnouncedAgain)
{
    TlsPeer own(*certs, {"valid"});
    s.Tls.TrustFile = certs->Cert("ca");
    std::string got;
    int reads = 0;
    s.OnRead = [&](TObject*) {
        ++reads;
        char c;
        if (s.ReceiveBuf(&c, 1) == 1)
            got += c;
    };
    ASSERT_TRUE(Handshake(own.port("valid"), "mail.test"));
    ASSERT_TRUE(s.TlsActive()) << s.TlsFailureText;
    const std::string line = "RCPT TO:<a@x.test>\r\n";
    ASSERT_TRUE(SendAll(s, line));
    const std::string want = "ready\r\n" + line;
    EXPECT_TRUE(PumpUntil([&] { return got.size() >= want.size(); }, 10s)) << got.size() << " bytes, " << reads << " reads";
    EXPECT_EQ(got, want);
    s.Close();
}

// A server that ends the session with its close_notify and closes without
// reading ours, as relays do after "221": the reset that then ends the
// connection comes after a clean end of the session, and is no error.
TEST_F(Tls, AResetAfterThePeersCloseNotifyIsAnOrderlyEnd)
{
    LoopbackListener listener;
    s.Tls.TrustFile = certs->Cert("ca");
    ConnectTo(s, listener.port());
    Fd peerEnd(listener.accept());
    ASSERT_TRUE(peerEnd.valid());
    ASSERT_TRUE(log.WaitFor("Connect"));
    std::atomic<bool> served{false};
    std::thread server([&] {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL* ssl = nullptr;
        if (ctx && SSL_CTX_use_certificate_chain_file(ctx, certs->Cert("valid").c_str()) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, certs->Key("valid").c_str(), SSL_FILETYPE_PEM) == 1 &&
            (ssl = SSL_new(ctx)) && SSL_set_fd(ssl, peerEnd.get()) == 1 && SSL_accept(ssl) == 1 &&
            SSL_write(ssl, "221 bye\r\n", 9) == 9) {
            SSL_shutdown(ssl);
            // Closed with the client's answer unread, the connection ends
            // with a reset.
            pollfd p{peerEnd.get(), POLLIN, 0};
            served = ::poll(&p, 1, 5000) == 1;
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        peerEnd.reset();
    });
    std::string got;
    std::uint16_t readError = 0;
    s.OnRead = [&](TObject*) {
        log.Record("Read");
        char buffer[64];
        for (std::int32_t n; (n = s.ReceiveBuf(buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        readError = readError ? readError : s.LastError;
    };
    ASSERT_TRUE(s.StartTls("mail.test"));
    const bool ended = log.WaitFor("Close");
    server.join();
    ASSERT_TRUE(served);
    ASSERT_TRUE(ended) << log.Names();
    EXPECT_EQ(got, "221 bye\r\n");
    EXPECT_EQ(readError, 0);
    EXPECT_EQ(log.First("Close")->lastError, 0);
    EXPECT_EQ(log.Count("Close"), 1);
}

TEST_F(Tls, APeerThatSpeaksNothingNewerThanTls11IsRefused)
{
    TlsPeer old(*certs, {"valid"}, {"--max-version", "TLSv1_1"});
    s.Tls.TrustFile = certs->Cert("ca");
    ASSERT_TRUE(Handshake(old.port("valid"), "mail.test"));
    EXPECT_EQ(s.TlsFailure, TTlsFailure::Handshake) << s.TlsFailureText;
    EXPECT_FALSE(s.TlsActive());
    EXPECT_EQ(log.Count("Handshake"), 1);
}

TEST_F(Tls, APeerThatIsNoTlsServerEndsTheHandshakeOnce)
{
    struct Case {
        const char* what;
        const char* answer; // written after the ClientHello has come
        bool reset;
        bool stall;
        TTlsFailure failure;
    };
    for (const Case c :
         {Case{"text instead of a handshake", "220 relay ready\r\n", false, false, TTlsFailure::Handshake},
          Case{"close after the ClientHello", nullptr, false, false, TTlsFailure::Closed},
          Case{"reset after the ClientHello", nullptr, true, false, TTlsFailure::Closed},
          Case{"silence after the ClientHello", nullptr, false, true, TTlsFailure::TimedOut}}) {
        SCOPED_TRACE(c.what);
        LoopbackListener listener;
        TVelkSocket sock(nullptr);
        ASSERT_TRUE(sock.StartWinsock());
        EventLog events(sock);
        sock.TimeoutHandshake = 1;
        ConnectTo(sock, listener.port());
        Fd peerEnd(listener.accept());
        ASSERT_TRUE(peerEnd.valid());
        ASSERT_TRUE(events.WaitFor("Connect"));
        ASSERT_TRUE(sock.StartTls("mail.test"));

        // A TLS handshake record, naming the server.
        std::string hello = PumpRead(peerEnd.get(), 5);
        ASSERT_GE(hello.size(), 5u);
        EXPECT_EQ(hello[0], '\x16');
        EXPECT_EQ(hello[1], '\x03');
        std::size_t length = (static_cast<unsigned char>(hello[3]) << 8) | static_cast<unsigned char>(hello[4]);
        if (hello.size() < 5 + length)
            hello += PumpRead(peerEnd.get(), 5 + length - hello.size());
        EXPECT_NE(hello.find("mail.test"), std::string::npos);

        if (c.answer)
            WriteAll(peerEnd.get(), c.answer);
        else if (c.reset)
            ResetAndClose(peerEnd);
        else if (!c.stall)
            peerEnd.reset();
        ASSERT_TRUE(events.WaitFor("Handshake")) << events.Names();
        PumpFor(200ms);
        EXPECT_EQ(events.Count("Handshake"), 1) << events.Names();
        EXPECT_EQ(events.Count("Read"), 0);
        EXPECT_EQ(sock.TlsFailure, c.failure) << sock.TlsFailureText;
        EXPECT_FALSE(sock.TlsActive());
        // Nothing plain goes out over a session that failed.
        EXPECT_EQ(sock.SendBuf("QUIT\r\n", 6), 0);
        EXPECT_NE(sock.LastError, 0);
    }
}

TEST(TlsPin, EitherPrefixFormNamesTheDigestAndOtherTextNamesNone)
{
    // 32 bytes of 0xFF: their base64 begins with "/", as one pin in 64 does.
    const std::string allOnes(32, '\xFF');
    const std::string b64 = std::string(43, '/') + "=";
    const struct {
        std::string pin;
        std::string digest;
    } cases[] = {
        {"sha256/" + b64, allOnes},
        {"sha256//" + b64, allOnes},
        {"sha256/" + std::string(43, 'A') + "=", std::string(32, '\0')},
        {"sha256//" + std::string(43, 'A') + "=", std::string(32, '\0')},
        {"sha256/" + b64.substr(1), ""},        // 31 bytes and a bit
        {"sha1/" + b64, ""},
        {"sha256/" + std::string(43, '!') + "=", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PinDigest(c.pin), c.digest) << c.pin;
}
