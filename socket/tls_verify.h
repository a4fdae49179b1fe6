// The certificate checks of a TLS session that are ours rather than the
// library's: what a verification error means, the pin, and the host name.
#pragma once

#include "socket/tls_layer.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

// The failure and its text for a verification error of the library.
TTlsFailure VerificationFailure(long result, std::string& text, const std::string& serverName);
// The 32 bytes a pin text names, or empty for text that is not
// "sha256/<base64>" (curl's "sha256//<base64>" taken too).
std::string PinDigest(const std::string& pin);
// True when the certificate or its public key has that SHA-256 digest.
bool MatchesPin(X509* certificate, const std::string& digest);
// Sends a host name as SNI and, when `check`, points the certificate check
// at it, or at an address; false when the library refuses.
bool AimVerification(SSL* ssl, const std::string& serverName, bool check);
// The verify callback of a pinned session: the pin stands for issuer and
// host name, so only the other errors refuse the certificate.
int PinnedVerify(int ok, X509_STORE_CTX* store);
