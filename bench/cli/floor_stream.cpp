// Floor for one large message: a file of pre-encoded bytes (or, without
// BODY, standard input: the output of `base64 -w 76`) goes to the server as
// the body of one message, in writes of up to 64 KiB, with no line handling at all;
// with --starttls, over TLS verified against CAFILE.
//
// Usage: smtp-floor-stream [--starttls CAFILE] PORT [BODY]

#include "smtp_client.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* ca_file = StartTlsOption(argc, argv, 1);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: smtp-floor-stream [--starttls CAFILE] PORT [BODY]\n");
        return 2;
    }
    const int fd = OpenBody(argc == 3 ? argv[2] : nullptr);
    if (fd < 0)
        return 1;
    return StreamBody(fd, std::atoi(argv[1]), ca_file, "smtp-floor-stream");
}
