// A discarding SMTP server for the end-to-end benchmark: it must always be
// faster than the client it measures, so it reads the message body in large
// blocks and only looks for the terminating dot line.
//
// Usage: smtp-sink PORT [--starttls CERT KEY | --implicit-tls CERT KEY]
//   (0 picks a free port; the port is printed on stdout)
// With --starttls it offers STARTTLS and refuses mail before it; with
// --implicit-tls every connection starts with the handshake. Replies to
// pipelined commands leave in one write once the input read so far is used.
// Extra commands for the driver: XSTAT (counters), XRESET (zero them).
// SIGTERM or SIGINT prints the counters on stderr and exits.

#include "link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Counters {
    std::atomic<unsigned long long> sessions{0};  // connections that sent MAIL
    std::atomic<unsigned long long> messages{0};
    std::atomic<unsigned long long> bytes{0};     // message bytes, dot line excluded
    std::atomic<unsigned long long> tls{0};       // of the sessions, those under TLS
    std::atomic<unsigned long long> rounds{0};    // writes of replies after the greeting, in those sessions
};

// How connections begin, fixed at start-up.
struct Tls {
    SSL_CTX* context = nullptr; // none: plain text only
    bool implicit = false;
};
Tls tls_config;

Counters counters;

std::string stats_line()
{
    return "sessions=" + std::to_string(counters.sessions.load()) +
           " messages=" + std::to_string(counters.messages.load()) +
           " bytes=" + std::to_string(counters.bytes.load()) + " tls=" + std::to_string(counters.tls.load()) +
           " rounds=" + std::to_string(counters.rounds.load());
}

bool starts_with_nocase(std::string_view line, std::string_view word)
{
    if (line.size() < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((line[i] & ~0x20) != word[i])
            return false;
    return true;
}

class Session {
public:
    explicit Session(int fd) : link_(fd), block_(1 << 20) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void run()
    {
        if (tls_config.implicit && !link_.accept_tls(tls_config.context))
            return;
        if (!link_.write_all("220 smtp-sink ready\r\n"))
            return;
        for (;;) {
            ssize_t n = link_.read(block_.data(), block_.size());
            if (n <= 0)
                return;
            bool open = feed(std::string_view(block_.data(), static_cast<size_t>(n)));
            // Everything read so far is answered before the next wait.
            if (!flush() || !open)
                return;
            if (starting_tls_) {
                starting_tls_ = false;
                if (!link_.accept_tls(tls_config.context))
                    return;
            }
        }
    }

private:
    static constexpr std::string_view kEnd = "\r\n.\r\n";

    void reply(std::string_view text) { out_.append(text); }

    bool flush()
    {
        if (out_.empty())
            return true;
        // Counted before the write, so that the client cannot see a reply
        // the counters do not have yet.
        ++rounds_;
        if (mailed_)
            counters.rounds.fetch_add(1, std::memory_order_relaxed);
        bool ok = link_.write_all(out_);
        out_.clear();
        return ok;
    }

    // Returns false once the connection should close.
    bool feed(std::string_view chunk)
    {
        while (!chunk.empty() && !starting_tls_) {
            if (in_data_) {
                chunk = scan_data(chunk);
                continue;
            }
            size_t eol = chunk.find('\n');
            if (eol == std::string_view::npos) {
                if (pending_.size() + chunk.size() > 64 * 1024)
                    return false;
                pending_.append(chunk);
                return true;
            }
            pending_.append(chunk.substr(0, eol + 1));
            chunk.remove_prefix(eol + 1);
            std::string line;
            line.swap(pending_);
            if (!command(line))
                return false;
        }
        return true;
    }

    // Consumes body bytes; returns what follows the terminator, if found.
    std::string_view scan_data(std::string_view chunk)
    {
        // The terminator may straddle two reads: look at the seam first.
        char seam[8];
        size_t head = std::min<size_t>(chunk.size(), 4);
        std::memcpy(seam, tail_, tail_len_);
        std::memcpy(seam + tail_len_, chunk.data(), head);
        std::string_view joined(seam, tail_len_ + head);
        size_t at = joined.find(kEnd);
        size_t end_in_chunk = std::string_view::npos;
        if (at != std::string_view::npos) {
            end_in_chunk = at + kEnd.size() - tail_len_;
        } else {
            void* hit = ::memmem(chunk.data(), chunk.size(), kEnd.data(), kEnd.size());
            if (hit)
                end_in_chunk = static_cast<size_t>(static_cast<const char*>(hit) - chunk.data()) + kEnd.size();
        }
        if (end_in_chunk == std::string_view::npos) {
            data_bytes_ += chunk.size();
            keep_tail(joined, chunk);
            return {};
        }
        data_bytes_ += end_in_chunk;
        in_data_ = false;
        counters.messages.fetch_add(1, std::memory_order_relaxed);
        // Count the body as sent, less the dot line; the CR LF before the
        // dot belongs to the last line (the "\r\n" seeded at DATA is not sent).
        counters.bytes.fetch_add(data_bytes_ - 3, std::memory_order_relaxed);
        reply("250 accepted\r\n");
        return chunk.substr(end_in_chunk);
    }

    void keep_tail(std::string_view joined, std::string_view chunk)
    {
        std::string_view src = chunk.size() >= 4 ? chunk.substr(chunk.size() - 4)
                                                 : joined.substr(joined.size() - std::min<size_t>(joined.size(), 4));
        tail_len_ = src.size();
        std::memcpy(tail_, src.data(), tail_len_);
    }

    bool command(std::string_view line)
    {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        const bool offer_tls = tls_config.context && !link_.tls();
        if (starts_with_nocase(line, "EHLO")) {
            reply("250-smtp-sink\r\n250-8BITMIME\r\n250-PIPELINING\r\n");
            reply(offer_tls ? "250-STARTTLS\r\n250 SIZE\r\n" : "250 SIZE\r\n");
            return true;
        }
        if (starts_with_nocase(line, "HELO")) {
            reply("250 smtp-sink\r\n");
            return true;
        }
        if (starts_with_nocase(line, "STARTTLS")) {
            if (!offer_tls) {
                reply("454 TLS not available\r\n");
                return true;
            }
            // What the client sent after the command is dropped (RFC 3207).
            reply("220 ready to start TLS\r\n");
            starting_tls_ = true;
            return true;
        }
        if (starts_with_nocase(line, "MAIL")) {
            if (offer_tls) {
                reply("530 must issue a STARTTLS command first\r\n");
                return true;
            }
            if (!mailed_) {
                mailed_ = true;
                counters.sessions.fetch_add(1, std::memory_order_relaxed);
                // Only the driver's own connections send no mail.
                counters.rounds.fetch_add(rounds_, std::memory_order_relaxed);
                if (link_.tls())
                    counters.tls.fetch_add(1, std::memory_order_relaxed);
            }
            reply("250 ok\r\n");
            return true;
        }
        if (starts_with_nocase(line, "RCPT") || starts_with_nocase(line, "RSET") ||
            starts_with_nocase(line, "NOOP")) {
            reply("250 ok\r\n");
            return true;
        }
        if (starts_with_nocase(line, "DATA")) {
            in_data_ = true;
            data_bytes_ = 0;
            // An empty body ends with ".\r\n" right away: seed the CR LF of
            // the DATA line so the scan sees "\r\n.\r\n".
            std::memcpy(tail_, "\r\n", 2);
            tail_len_ = 2;
            reply("354 go ahead\r\n");
            return true;
        }
        if (starts_with_nocase(line, "QUIT")) {
            reply("221 bye\r\n");
            return false;
        }
        if (starts_with_nocase(line, "XSTAT")) {
            reply("250 " + stats_line() + "\r\n");
            return true;
        }
        if (starts_with_nocase(line, "XRESET")) {
            counters.sessions = 0;
            counters.messages = 0;
            counters.bytes = 0;
            counters.tls = 0;
            counters.rounds = 0;
            reply("250 reset\r\n");
            return true;
        }
        reply("500 unknown command\r\n");
        return true;
    }

    Link link_;
    std::string out_; // replies not yet written
    bool starting_tls_ = false;
    unsigned long long rounds_ = 0;
    std::vector<char> block_;
    std::string pending_;
    bool in_data_ = false;
    bool mailed_ = false;
    unsigned long long data_bytes_ = 0;
    char tail_[4] = {};
    size_t tail_len_ = 0;
};

int listen_on(long port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int bound_port(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: smtp-sink PORT [--starttls CERT KEY | --implicit-tls CERT KEY]"
                        "   (PORT 0 picks one and prints it)\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s", usage);
        return 0;
    }
    // Anything but a plain port number and one known option is refused, so a
    // mistyped option cannot leave a server running.
    char* end = nullptr;
    long port = argc >= 2 ? std::strtol(argv[1], &end, 10) : -1;
    const bool tls_option = argc == 5 && (std::strcmp(argv[2], "--starttls") == 0 ||
                                          std::strcmp(argv[2], "--implicit-tls") == 0);
    if ((argc != 2 && !tls_option) || end == argv[1] || *end != '\0' || port < 0 || port > 65535) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    if (tls_option) {
        tls_config.context = Link::server_context(argv[3], argv[4]);
        tls_config.implicit = std::strcmp(argv[2], "--implicit-tls") == 0;
        if (!tls_config.context)
            return 1;
    }

    // Block the stop signals everywhere; one thread waits for them so the
    // counters can be printed without async-signal-safety worries.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    int lfd = listen_on(port);
    if (lfd < 0) {
        std::perror("smtp-sink: listen");
        return 1;
    }
    std::printf("%d\n", bound_port(lfd));
    std::fflush(stdout);

    std::thread([stop] {
        int sig = 0;
        sigwait(&stop, &sig);
        std::fprintf(stderr, "smtp-sink: %s\n", stats_line().c_str());
        std::fflush(stderr);
        std::_Exit(0);
    }).detach();

    for (;;) {
        int cfd = ::accept(lfd, nullptr, nullptr);
        if (cfd < 0)
            continue;
        int one = 1;
        ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([cfd] { Session(cfd).run(); }).detach();
    }
}
