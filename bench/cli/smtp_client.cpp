#include "smtp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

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
    fd_ = fd;
}

SmtpClient::~SmtpClient()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool SmtpClient::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

int SmtpClient::reply()
{
    last_.clear();
    for (;;) {
        size_t eol;
        while ((eol = buffer_.find('\n')) != std::string::npos) {
            std::string line = buffer_.substr(0, eol + 1);
            buffer_.erase(0, eol + 1);
            last_ += line;
            // "250-" continues, "250 " (or a bare code) ends the reply.
            if (line.size() < 4 || line[3] != '-')
                return line.size() >= 3 ? std::atoi(line.substr(0, 3).c_str()) : -1;
        }
        char chunk[4096];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return -1;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

bool SmtpClient::command(std::string_view line, int expected)
{
    return send(line) && reply() == expected;
}
