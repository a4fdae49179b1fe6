// The aiosmtpd server of smtp_server.py, run for one test: started on a
// port it picks, stopped by its PID when the object goes.
#pragma once

#include "child_process.h"

#include <QJsonObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SmtpServer {
public:
    // `flags`: --refuse-rcpt ADDR, --refuse-mail, --refuse-data,
    // --accept-only N, --close-after-accept.
    explicit SmtpServer(const std::vector<std::string>& flags = {});
    ~SmtpServer();

    std::uint16_t port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }
    // Messages accepted so far.
    int MessageCount() const;
    // What the server saved of message n (from 1); empty when there is none.
    QJsonObject Message(int n) const;
    std::string Raw(int n) const;
    // The decoded payload of a part, by its "file" entry in Message(n).
    std::string Part(const QJsonObject& part) const;
    // One line per connection the server accepted.
    std::vector<std::string> Connections() const;

private:
    TempDir dir_;
    std::unique_ptr<Child> child_;
    std::uint16_t port_ = 0;
};
