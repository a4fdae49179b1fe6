/*
 * Holds a blocking SMTP dialogue on loopback, one command and one reply at a time. A constructor
 * that fails leaves link_ empty, so connected() must be tested before any call that reads or
 * sends. Bytes that arrive beyond the end of a reply stay in buffer_ for the next one. StreamBody
 * runs the whole dialogue for one message on top of this.
 */
#include "smtp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

SmtpClient::SmtpClient(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    link_ = std::make_unique<Link>(fd);
}

int SmtpClient::reply()
{
    last_.clear();
    for (;;) {
        size_t eol;
        // One read may bring several lines or part of one, so complete lines are used up before
        // reading again: "250-a" then "250 b" passes over the first and returns 250 at the second.
        while ((eol = buffer_.find('\n')) != std::string::npos) {
            std::string line = buffer_.substr(0, eol + 1);
            buffer_.erase(0, eol + 1);
            last_ += line;
            // "250-" continues, "250 " (or a bare code) ends the reply.
            if (line.size() < 4 || line[3] != '-')
                return line.size() >= 3 ? std::atoi(line.substr(0, 3).c_str()) : -1;
        }
        char chunk[4096];
        ssize_t n = link_->read(chunk, sizeof chunk);
        if (n <= 0)
            return -1;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

bool SmtpClient::command(std::string_view line, int expected)
{
    return send(line) && reply() == expected;
}

bool SmtpClient::greet(const char* ca_file)
{
    if (!command("EHLO floor\r\n", 250))
        return false;
    if (!ca_file)
        return true;
    // Bytes left in buffer_ here came in plain text before the handshake and must not pass for
    // replies under TLS, so they end the attempt.
    if (!command("STARTTLS\r\n", 220) || !buffer_.empty() || !link_->connect_tls(ca_file))
        return false;
    return command("EHLO floor\r\n", 250);
}

const char* StartTlsOption(int& argc, char** argv, int first)
{
    if (argc < first + 2 || std::strcmp(argv[first], "--starttls") != 0)
        return nullptr;
    const char* ca_file = argv[first + 1];
    // Closes the gap of two: with argc 4 and first 1, argv[3] moves to argv[1] and argc becomes 2.
    for (int i = first; i + 2 < argc; ++i)
        argv[i] = argv[i + 2];
    argc -= 2;
    return ca_file;
}

int StreamBody(int fd, int port, const char* ca_file, const char* name)
{
    SmtpClient smtp(port);
    if (!smtp.connected() || smtp.reply() != 220 || !smtp.greet(ca_file) ||
        !smtp.command("MAIL FROM:<a@x>\r\n", 250) || !smtp.command("RCPT TO:<b@y>\r\n", 250) ||
        !smtp.command("DATA\r\n", 354)) {
        std::fprintf(stderr, "%s: dialogue failed: %s", name, smtp.last_reply().c_str());
        return 1;
    }
    // As much as skrivo-send gathers for one send: a larger block only adds
    // to the memory the floor shows.
    std::vector<char> block(64 * 1024);
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        // Sent as read, without dot-stuffing, so no body line may begin with a dot; base64 text
        // has none.
        if (!smtp.send({block.data(), static_cast<size_t>(n)}))
            return 1;
    }
    // The leading CR LF ends the last body line whatever the input ended with, so the dot stands
    // alone on its line.
    if (!smtp.command("\r\n.\r\n", 250) || !smtp.command("QUIT\r\n", 221)) {
        std::fprintf(stderr, "%s: not accepted: %s", name, smtp.last_reply().c_str());
        return 1;
    }
    return 0;
}

int OpenBody(const char* path)
{
    if (!path)
        return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        std::perror(path);
    return fd;
}
