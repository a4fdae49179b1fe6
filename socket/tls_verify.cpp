/*
 * Decides which certificates a session accepts and puts refusals into words. AimVerification ties
 * the session to a name or address before the handshake, and OpenSSL calls PinnedVerify during it
 * to let through the errors a pin makes up for. PinDigest turns the pin setting into raw digest
 * bytes, which MatchesPin compares with the peer's certificate once the handshake is done.
 * VerificationFailure maps the library's result code to a failure and its text.
 */
#include "socket/tls_verify.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace {

// Only the parse matters; the 16 bytes hold either kind of address and are thrown away. "::1" is
// an address, while "[::1]" in brackets is taken as a name.
bool IsAddress(const std::string& name)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// Used for the wording of a refusal and by PinnedVerify: a code added here is also one that a pin
// overrides.
bool IsIssuerError(long result)
{
    switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return true;
    default:
        return false;
    }
}

std::string Sha256(const unsigned char* bytes, int count)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(bytes, static_cast<std::size_t>(count), digest.data());
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The digest of what an i2d function writes of `object`.
template <typename T, typename F>
std::string DigestOfEncoding(T* object, F encode)
{
    // A null pointer makes the i2d function allocate the buffer itself, which is then ours to
    // free.
    unsigned char* der = nullptr;
    int n = encode(object, &der);
    // The empty digest returned here cannot match, since MatchesPin turns down an empty pin digest
    // first.
    if (n <= 0)
        return {};
    std::string digest = Sha256(der, n);
    OPENSSL_free(der);
    return digest;
}

} // namespace

TTlsFailure VerificationFailure(long result, std::string& text, const std::string& serverName)
{
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        text = "certificate has expired";
        return TTlsFailure::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        text = "certificate is not yet valid";
        return TTlsFailure::NotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        text = "certificate is not for " + serverName + " (wrong host)";
        return TTlsFailure::WrongHost;
    default:
        break;
    }
    if (IsIssuerError(result)) {
        text = std::string("unknown issuer: ") + X509_verify_cert_error_string(result);
        return TTlsFailure::UnknownIssuer;
    }
    text = std::string("certificate refused: ") + X509_verify_cert_error_string(result);
    return TTlsFailure::Untrusted;
}

std::string PinDigest(const std::string& pin)
{
    // "sha256/" or curl's "sha256//"; base64 may itself begin with "/", so
    // the length tells the two apart.
    if (pin.rfind("sha256/", 0) != 0)
        return {};
    // 7 is the length of "sha256/". With curl's second slash 45 characters remain, and the extra
    // one is dropped.
    std::string encoded = pin.substr(7);
    if (encoded.size() == 45 && encoded[0] == '/')
        encoded.erase(0, 1);
    // 32 bytes are 44 base64 characters, the last one "=".
    if (encoded.size() != 44)
        return {};
    unsigned char decoded[48];
    int n = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(encoded.data()),
                            static_cast<int>(encoded.size()));
    // EVP_DecodeBlock counts padding as bytes: 44 characters give 44 / 4 * 3 = 33, the last being
    // filler. A second "=" at index 42 would mean only 31 real bytes, and a bad character gives
    // -1.
    if (n != 33 || encoded.back() != '=' || encoded[42] == '=')
        return {};
    return std::string(reinterpret_cast<const char*>(decoded), SHA256_DIGEST_LENGTH);
}

bool MatchesPin(X509* certificate, const std::string& digest)
{
    if (!certificate || digest.empty())
        return false;
    if (DigestOfEncoding(certificate, i2d_X509) == digest)
        return true;
    // The certificate's own digest did not match, so its public key is tried; such a pin still
    // holds after a renewal that keeps the key.
    return DigestOfEncoding(X509_get0_pubkey(certificate), i2d_PUBKEY) == digest;
}

bool AimVerification(SSL* ssl, const std::string& serverName, bool check)
{
    // An address is no name for SNI; it is checked against the
    // certificate's addresses instead.
    if (IsAddress(serverName))
        return !check || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName.c_str()) == 1;
    if (SSL_set_tlsext_host_name(ssl, serverName.c_str()) != 1)
        return false;
    // Refuses patterns such as "w*.example.com"; "*.example.com" still matches.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // With check off the name is still sent as SNI, so the server can choose its certificate, but
    // it is not compared.
    return !check || SSL_set1_host(ssl, serverName.c_str()) == 1;
}

// OpenSSL calls this for each verification step, and 1 lets the handshake go on. Errors not
// listed, such as an expired certificate, still end it. Install it only where CheckPin follows
// with a pin, as that comparison replaces the issuer and name checks waived here.
int PinnedVerify(int ok, X509_STORE_CTX* store)
{
    if (ok)
        return 1;
    long error = X509_STORE_CTX_get_error(store);
    if (IsIssuerError(error) || error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH ||
        error == X509_V_ERR_INVALID_CA) {
        // Without the reset, SSL_get_verify_result would keep the waived error and FailFromLibrary
        // would blame it for a later, unrelated failure.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    return 0;
}
