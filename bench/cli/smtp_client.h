// The bare SMTP client the floor measurements share: blocking socket on
// loopback, no composing, Nagle off so each command leaves at once.
#pragma once

#include <string>
#include <string_view>

class SmtpClient {
public:
    explicit SmtpClient(int port);
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(std::string_view bytes);
    // Reads one whole reply (all its lines); returns its code or -1.
    int reply();
    // Sends a command and checks the reply code.
    bool command(std::string_view line, int expected);
    const std::string& last_reply() const { return last_; }

private:
    int fd_ = -1;
    std::string buffer_;
    std::string last_;
};
