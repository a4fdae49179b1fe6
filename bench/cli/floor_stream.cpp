// Floor for one large message: whatever arrives on standard input (the
// output of `base64 -w 76`) goes to the server as the body of one message,
// in 1 MiB writes, with no line handling at all; with --starttls, over TLS
// verified against CAFILE.
//
// Usage: smtp-floor-stream [--starttls CAFILE] PORT < body

#include "smtp_client.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    const char* ca_file = StartTlsOption(argc, argv, 1);
    if (argc != 2) {
        std::fprintf(stderr, "usage: smtp-floor-stream [--starttls CAFILE] PORT < body\n");
        return 2;
    }
    SmtpClient smtp(std::atoi(argv[1]));
    if (!smtp.connected() || smtp.reply() != 220 || !smtp.greet(ca_file) ||
        !smtp.command("MAIL FROM:<a@x>\r\n", 250) || !smtp.command("RCPT TO:<b@y>\r\n", 250) ||
        !smtp.command("DATA\r\n", 354)) {
        std::fprintf(stderr, "smtp-floor-stream: dialogue failed: %s", smtp.last_reply().c_str());
        return 1;
    }
    std::vector<char> block(1 << 20);
    for (;;) {
        ssize_t n = ::read(0, block.data(), block.size());
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        if (!smtp.send({block.data(), static_cast<size_t>(n)}))
            return 1;
    }
    if (!smtp.command("\r\n.\r\n", 250) || !smtp.command("QUIT\r\n", 221)) {
        std::fprintf(stderr, "smtp-floor-stream: not accepted: %s", smtp.last_reply().c_str());
        return 1;
    }
    return 0;
}
