// Certificates made for a test by make_certs.py, and the TLS peer of
// tls_peer.py, stopped by its PID when the object goes.
#pragma once

#include "child_process.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TestCertificates {
public:
    TestCertificates();
    // NAME.pem and NAME.key of "ca", "valid", "expired", "wronghost", "selfsigned".
    std::string Cert(const std::string& name) const { return dir_.File(name + ".pem"); }
    std::string Key(const std::string& name) const { return dir_.File(name + ".key"); }
    // "sha256/<base64>" of the certificate's DER form, or of its public key.
    std::string CertPin(const std::string& name) const;
    std::string KeyPin(const std::string& name) const;

private:
    TempDir dir_;
};

class TlsPeer {
public:
    // One listener per certificate name; `flags` as tls_peer.py takes them.
    TlsPeer(const TestCertificates& certs, const std::vector<std::string>& names,
            const std::vector<std::string>& flags = {});
    ~TlsPeer();

    std::uint16_t port(const std::string& name) const { return ports_.at(name); }
    // The log lines of the listener so far.
    std::vector<std::string> Log(const std::string& name) const;

private:
    TempDir dir_;
    std::unique_ptr<Child> child_;
    std::map<std::string, std::uint16_t> ports_;
};

// Waits (bounded) until `path` exists; false when `child` ends first or time runs out.
bool WaitForFile(const std::string& path, Child& child, int seconds = 20);
