// The command line of skrivo-send. Text options come out as the UTF-8 they
// were given in (checked); the send picks the message's charset. File paths
// stay as given.
#pragma once

#include "mail/attachment_info.h"
#include "socket/tls_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AttachmentOption {
    std::string path;
    TAttachmentEncoding encoding = aeBase64;
    std::string type; // the media type given; empty: found from the file
};

struct Options {
    std::string server;
    std::uint16_t port = 25;
    std::string from;
    std::string fromName;
    std::vector<std::string> to;  // list entries: address, optionally "|" and a name
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject;
    std::optional<std::string> bodyPath;  // "-" is standard input
    std::vector<AttachmentOption> attachments;
    std::vector<std::string> headers;
    int repeat = 1;
    int lookupTimeout = 0;   // seconds; 0 = no limit
    int connectTimeout = 0;
    int silenceTimeout = 300;
    bool quiet = false;
    std::optional<TTlsMode> tls;  // --tls; without it, as the port has it
    std::string tlsTrustFile;
    std::string tlsPin;           // "sha256/<base64>"
    bool insecure = false;
    bool extended = false;        // EHLO without TLS
    std::string account;          // --account: the account of the accounts file to send through
    bool portGiven = false;       // --port was given
};

// TLS from the first byte on port 465, STARTTLS required on 587, plain text
// on every other port.
TTlsMode DefaultTlsMode(std::uint16_t port);
// The mode a send uses.
TTlsMode TlsModeOf(const Options& options);

struct ParseResult {
    enum Outcome { Send, Help, Version, Usage, StoreSecret };
    Outcome outcome = Send;
    Options options;
    std::string error;  // for Usage: what is wrong, without the program name
    std::string account;  // for StoreSecret
};

ParseResult ParseOptions(const std::vector<std::string>& args);

// Splits FILE[:ENCODING[:TYPE]]; an empty ENCODING is base64. A suffix that
// is neither an encoding name nor an encoding and a media type belongs to
// the path, so "a:b.txt" is the file "a:b.txt" sent as base64.
AttachmentOption ParseAttachment(const std::string& text);

std::string HelpText();
