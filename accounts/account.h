// One account: a relay, how to reach it safely, and who logs in there.
#pragma once

#include "socket/tls_settings.h"

#include <cstdint>
#include <string>
#include <vector>

// Where an account's secret comes from.
struct TSecretSource {
    enum Kind {
        Keyring, // the desktop's Secret Service, under the program's and the account's name
        Command, // the first line a program prints; run without a shell
        Shell,   // the same, of a command line run by /bin/sh
        File,    // the first line of a file only its owner may read
        Fd,      // the first line read from an inherited file descriptor
    } kind = Keyring;
    std::vector<std::string> Argv; // Command: the program and its arguments; Shell: sh -c and the text
    std::string Path;              // File
    int Descriptor = -1;           // Fd
    int Line = 0;                  // of its key in the accounts file; 0 for the Secret Service
};

struct TAccount {
    std::string Name;
    std::string Host;
    std::uint16_t Port = 0;
    TTlsSettings Tls;
    std::string User;                    // empty: no login
    std::vector<std::string> Mechanisms; // upper case, in order; empty: PLAIN, then LOGIN
    TSecretSource Secret;
    bool AllowPlainText = false;         // log in even without TLS
    std::string FromAddress;             // the default sender
    std::string FromName;
    // Where it was read, so that a later fault can name the place.
    std::string File;
    int Line = 0;
};

// A send without a sender takes the account's: its address, and its name
// unless the send gave one.
inline void TakeSender(const TAccount& account, std::string& address, std::string& name)
{
    if (!address.empty())
        return;
    address = account.FromAddress;
    if (name.empty())
        name = account.FromName;
}
