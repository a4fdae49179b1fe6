// The socket component's TLS settings, by the names it gives them. Stands in
// until the socket component's own header is here.
#pragma once

#include <string>

enum class TTlsMode { None, StartTls, Implicit };

struct TTlsSettings {
    TTlsMode Mode = TTlsMode::None;
    std::string TrustFile;   // PEM bundle used instead of the system store when not empty
    std::string Pin;         // "sha256/<base64>" of the certificate or of its public key (SPKI); empty = no pin
    bool SkipVerify = false; // explicit "insecure" switch; said in the trace and on stderr by callers
};
