/*
 * Produces recognisable bulk data, drains a connection while bounded in time and size, and finds
 * which descriptor of this process sits at the other end of a loopback connection by matching
 * ports.
 */
#include "transfer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;

std::string Pattern(std::size_t size)
{
    std::string data(size, '\0');
    // The i / 251 term stops the pattern repeating every 256 bytes: byte 0 is 0, byte 256 is 1.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

std::string ReadToEnd(int fd, std::size_t limit, std::chrono::milliseconds pause, bool* ended)
{
    std::string out;
    if (ended)
        *ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    char buf[32 * 1024];
    // The limit is tested between reads, so the result can pass it by up to one buffer less a
    // byte.
    while (out.size() < limit && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // The short wait lets the deadline be checked again while the peer is silent.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly close; a negative result, such as a reset, also stops the loop but
        // leaves `ended` false.
        if (n <= 0) {
            if (ended)
                *ended = n == 0;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
    }
    return out;
}

int DescriptorBehind(int peer)
{
    sockaddr_in far{}, near{};
    socklen_t len = sizeof far;
    if (::getpeername(peer, reinterpret_cast<sockaddr*>(&far), &len) != 0)
        return -1;
    len = sizeof near;
    if (::getsockname(peer, reinterpret_cast<sockaddr*>(&near), &len) != 0)
        return -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in mine{}, theirs{};
        socklen_t a = sizeof mine, b = sizeof theirs;
        // The ports must match crosswise: our local port is the peer's remote one, and the
        // reverse. Descriptors that are not IPv4 sockets drop out here.
        if (fd != peer && ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &a) == 0 &&
            a == sizeof mine && mine.sin_family == AF_INET && mine.sin_port == far.sin_port &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &b) == 0 && theirs.sin_port == near.sin_port)
            return fd;
    }
    return -1;
}
