/*
 * Moves bytes over one connected socket, directly or through OpenSSL once ssl_ is set, so callers
 * read and write the same way before and after a handshake. Link owns the descriptor and, on the
 * client side, the context it makes; a context from server_context stays with the caller, which
 * lends it to accept_tls.
 */
#include "link.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

void print_errors(const char* what)
{
    std::fprintf(stderr, "%s failed:", what);
    unsigned long e;
    char text[256];
    // Popping until the queue is empty keeps these errors from showing up again under a later
    // failure.
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, text, sizeof text);
        std::fprintf(stderr, " %s", text);
    }
    std::fprintf(stderr, "\n");
}

} // namespace

Link::~Link()
{
    // SSL_shutdown sends its closing alert over fd_, so the TLS objects go before the descriptor
    // is closed.
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    SSL_CTX_free(client_context_);
    if (fd_ >= 0)
        ::close(fd_);
}

ssize_t Link::read(char* buffer, size_t size)
{
    if (!ssl_)
        return ::recv(fd_, buffer, size, 0);
    size_t got = 0;
    if (SSL_read_ex(ssl_, buffer, size, &got) == 1)
        return static_cast<ssize_t>(got);
    // Only the peer's closing alert counts as the end of the stream; a connection cut without one
    // gives -1.
    return SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

bool Link::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (ssl_) {
            size_t n = 0;
            if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n) != 1)
                return false;
            bytes.remove_prefix(n);
            continue;
        }
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool Link::accept_tls(SSL_CTX* context)
{
    ssl_ = SSL_new(context);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1 || SSL_accept(ssl_) != 1) {
        print_errors("TLS accept");
        SSL_free(ssl_);
        ssl_ = nullptr;
        return false;
    }
    return true;
}

bool Link::connect_tls(const char* ca_file)
{
    client_context_ = SSL_CTX_new(TLS_client_method());
    if (!client_context_ || SSL_CTX_set_min_proto_version(client_context_, TLS1_2_VERSION) != 1 ||
        SSL_CTX_load_verify_locations(client_context_, ca_file, nullptr) != 1) {
        print_errors("TLS client set-up");
        return false;
    }
    SSL_CTX_set_verify(client_context_, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(client_context_);
    X509_VERIFY_PARAM* param = ssl ? SSL_get0_param(ssl) : nullptr;
    // The expected address has to be set before SSL_connect, since the handshake checks the
    // certificate against it.
    if (!param || X509_VERIFY_PARAM_set1_ip_asc(param, "127.0.0.1") != 1 || SSL_set_fd(ssl, fd_) != 1 ||
        SSL_connect(ssl) != 1) {
        print_errors("TLS connect");
        SSL_free(ssl);
        return false;
    }
    // Stored only after success, so a failed handshake leaves tls() false; the context then waits
    // for the destructor.
    ssl_ = ssl;
    return true;
}

SSL_CTX* Link::server_context(const char* cert_file, const char* key_file)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(context, cert_file) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key_file, SSL_FILETYPE_PEM) != 1) {
        print_errors("TLS server set-up");
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}
