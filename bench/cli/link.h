// A connected socket of the benchmark's sink and floor clients: plain text,
// or TLS (OpenSSL) once a handshake has been made on it. Blocking, so that
// neither end spends anything on readiness waits of its own.
#pragma once

#include <string_view>

#include <sys/types.h>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class Link {
public:
    explicit Link(int fd) : fd_(fd) {}
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    int fd() const { return fd_; }
    bool tls() const { return ssl_ != nullptr; }
    // What recv would return: > 0 bytes, 0 at the end, < 0 on an error.
    ssize_t read(char* buffer, size_t size);
    bool write_all(std::string_view bytes);

    // The server's side of a handshake, with the context's certificate.
    bool accept_tls(SSL_CTX* context);
    // The client's side: the server's certificate must chain to `ca_file`
    // and name 127.0.0.1.
    bool connect_tls(const char* ca_file);

    // A server context from PEM files; nullptr (and a message) on failure.
    static SSL_CTX* server_context(const char* cert_file, const char* key_file);

private:
    int fd_;
    SSL_CTX* client_context_ = nullptr;
    SSL* ssl_ = nullptr;
};
