// A real OpenSMTPD (smtpd) for a test: its own configuration, one listener
// on 127.0.0.1, every accepted message delivered into a maildir of the test.
// smtpd has its queue and control socket compiled in (/var/spool/smtpd,
// /run/smtpd.sock), so it runs in a private mount namespace where both are
// folders of the test: it coexists with a system smtpd and with other tests.
// Needs root (the namespace, and smtpd's own privilege drop).
#pragma once

#include "child_process.h"
#include "tls_fixture.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Empty when this machine can run one; else why not (no OpenSMTPD 7, no root
// or no private mount namespace), for the test to say as it skips.
std::string OpenSmtpdUnavailable();

class OpenSmtpd {
public:
    // `listen` follows "listen on 127.0.0.1 port N", e.g. "tls pki test" or
    // "smtps pki test auth <logins>"; the pki "test" is the certificate
    // "valid" of `certs`, the table <logins> holds `logins` (user, password).
    OpenSmtpd(const TestCertificates& certs, const std::string& listen,
              const std::map<std::string, std::string>& logins = {});
    ~OpenSmtpd();
    OpenSmtpd(const OpenSmtpd&) = delete;
    OpenSmtpd& operator=(const OpenSmtpd&) = delete;

    std::uint16_t port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }
    // The messages delivered so far, as stored, in the order of their names.
    std::vector<std::string> Delivered() const;
    // Waits (bounded) until `count` messages are delivered; those there then.
    std::vector<std::string> WaitForDelivered(std::size_t count, int seconds = 20) const;
    // Stops smtpd and every process it started; its log (standard error).
    std::string Stop();

private:
    TempDir dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Child> child_;
    std::string log_;
};
