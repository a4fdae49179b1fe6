// What a server says it can do in its reply to EHLO: one table, filled line
// by line, read by the states that need an extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TCapabilities {
    bool Known = false; // an EHLO reply was taken
    bool StartTls = false;
    bool Auth = false;
    std::vector<std::string> AuthMechanisms; // upper case, as offered
    bool Pipelining = false;
    bool Size = false;
    std::uint64_t SizeLimit = 0; // 0: SIZE without a limit
    bool EightBitMime = false;
    bool SmtpUtf8 = false;

    // Forgets everything (after STARTTLS the server says it again).
    void Clear() { *this = TCapabilities{}; }
    // One line of a positive reply to EHLO, code included; the first line
    // names the server and offers nothing.
    void TakeLine(const std::string& line, bool first);
    bool HasMechanism(const std::string& mechanism) const;
};
