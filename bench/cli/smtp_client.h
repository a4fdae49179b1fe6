// The bare SMTP client the floor measurements share: blocking socket on
// loopback, no composing, Nagle off so each command leaves at once; plain
// text or, after STARTTLS, TLS.
#pragma once

#include "link.h"

#include <memory>
#include <string>
#include <string_view>

class SmtpClient {
public:
    explicit SmtpClient(int port);

    bool connected() const { return link_ != nullptr; }
    bool send(std::string_view bytes) { return link_->write_all(bytes); }
    // Reads one whole reply (all its lines); returns its code or -1.
    int reply();
    // Sends a command and checks the reply code.
    bool command(std::string_view line, int expected);
    // EHLO, then with `ca_file` STARTTLS, a verified handshake and EHLO again.
    bool greet(const char* ca_file);
    const std::string& last_reply() const { return last_; }

private:
    std::unique_ptr<Link> link_;
    std::string buffer_;
    std::string last_;
};

// "--starttls CAFILE" at argv[first], or nullptr; `argc` drops it.
const char* StartTlsOption(int& argc, char** argv, int first);

// One message whose body is what `fd` reads (standard input, or a file of
// pre-encoded bytes), sent as it comes in writes of up to 64 KiB; the exit
// status of a floor client (`name` prefixes its errors).
int StreamBody(int fd, int port, const char* ca_file, const char* name);
// The file named by `path`, or standard input when there is none; -1, said
// on standard error, when it cannot be opened.
int OpenBody(const char* path);
