// How a connection protects itself: plain text, TLS after STARTTLS, or TLS
// from the first byte, and what the server's certificate is trusted by.
#pragma once

#include <string>

enum class TTlsMode { None, StartTls, Implicit };

struct TTlsSettings {
    TTlsMode Mode = TTlsMode::None;
    std::string TrustFile;   // PEM bundle used instead of the system store when not empty
    std::string Pin;         // "sha256/<base64>" of the certificate or of its public key (SPKI); empty = no pin
    bool SkipVerify = false; // explicit "insecure" switch; said in the trace and on stderr by callers
};
