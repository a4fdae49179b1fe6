// Floor for one large message: whatever arrives on standard input (the
// output of `base64 -w 76`) goes to the server as the body of one message,
// in 1 MiB writes, with no line handling at all; with --starttls, over TLS
// verified against CAFILE.
//
// Usage: smtp-floor-stream [--starttls CAFILE] PORT < body

#include "smtp_client.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* ca_file = StartTlsOption(argc, argv, 1);
    if (argc != 2) {
        std::fprintf(stderr, "usage: smtp-floor-stream [--starttls CAFILE] PORT < body\n");
        return 2;
    }
    return StreamStandardInput(std::atoi(argv[1]), ca_file, "smtp-floor-stream");
}
