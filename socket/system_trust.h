// The system's trust store for a TLS context, read no more than a session
// needs.
#pragma once

#include <openssl/ssl.h>

// Points `ctx` at the system's certificates: the hashed folder, read by
// issuer during verification, and the bundle file only where the folder
// holds no hashed names or SSL_CERT_FILE names another than the system's.
// False when neither can be used.
bool UseSystemTrust(SSL_CTX* ctx);
