// Floor for many small messages on one connection: MAIL, RCPT, DATA and the
// ready-made message each wait for their reply, four round trips per message
// and nothing composed; with --starttls, over TLS verified against CAFILE.
//
// Usage: smtp-floor-lockstep [--starttls CAFILE] PORT COUNT MESSAGE-FILE

#include "smtp_client.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    const char* ca_file = StartTlsOption(argc, argv, 1);
    if (argc != 4) {
        std::fprintf(stderr, "usage: smtp-floor-lockstep [--starttls CAFILE] PORT COUNT MESSAGE-FILE\n");
        return 2;
    }
    long count = std::atol(argv[2]);
    std::ifstream in(argv[3], std::ios::binary);
    std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || count < 1 || count > 1000000) {
        std::fprintf(stderr, "smtp-floor-lockstep: bad count or unreadable %s\n", argv[3]);
        return 2;
    }
    if (message.size() < 2 || message.compare(message.size() - 2, 2, "\r\n") != 0)
        message += "\r\n";
    message += ".\r\n";

    SmtpClient smtp(std::atoi(argv[1]));
    if (!smtp.connected() || smtp.reply() != 220 || !smtp.greet(ca_file)) {
        std::fprintf(stderr, "smtp-floor-lockstep: no greeting: %s", smtp.last_reply().c_str());
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        if (!smtp.command("MAIL FROM:<a@x>\r\n", 250) || !smtp.command("RCPT TO:<b@y>\r\n", 250) ||
            !smtp.command("DATA\r\n", 354) || !smtp.command(message, 250)) {
            std::fprintf(stderr, "smtp-floor-lockstep: message %ld failed: %s", i + 1,
                         smtp.last_reply().c_str());
            return 1;
        }
    }
    return smtp.command("QUIT\r\n", 221) ? 0 : 1;
}
