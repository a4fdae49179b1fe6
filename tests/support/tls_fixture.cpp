/*
 * Supplies TLS tests with certificates and with a peer process that serves them. One script, run
 * to its end, makes the certificates in a temporary folder; the peer gets their paths on its
 * command line and writes a ready file with its PID and a name and port for each listener. Tests
 * then look up ports and logs by certificate name.
 */
#include "tls_fixture.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef MAKE_CERTS_SCRIPT
#error "MAKE_CERTS_SCRIPT must name make_certs.py"
#endif
#ifndef TLS_PEER_SCRIPT
#error "TLS_PEER_SCRIPT must name tls_peer.py"
#endif

namespace {

std::string PinLine(const std::string& file, int line)
{
    std::istringstream in(ReadWholeFile(file));
    std::string text;
    for (int i = 0; i <= line; ++i)
        std::getline(in, text);
    return text;
}

} // namespace

TestCertificates::TestCertificates()
{
    ChildResult r = RunProgram({"/usr/bin/python3", MAKE_CERTS_SCRIPT, dir_.path()}, {}, std::chrono::seconds(60));
    if (r.exitCode != 0)
        throw std::runtime_error("make_certs.py failed: " + r.err);
}

std::string TestCertificates::CertPin(const std::string& name) const { return PinLine(dir_.File(name + ".pins"), 0); }

std::string TestCertificates::KeyPin(const std::string& name) const { return PinLine(dir_.File(name + ".pins"), 1); }

bool WaitForFile(const std::string& path, Child& child, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!std::filesystem::exists(path)) {
        // The result does not tell an ended child from a time-out; TlsPeer takes the child's error
        // output to explain either.
        if (!child.Running() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TlsPeer::TlsPeer(const TestCertificates& certs, const std::vector<std::string>& names,
                 const std::vector<std::string>& flags)
{
    std::vector<std::string> argv = {"/usr/bin/python3", TLS_PEER_SCRIPT, "--out", dir_.path()};
    for (const std::string& n : names) {
        argv.push_back("--serve");
        // The name "valid" gives valid=CERT,KEY, where CERT and KEY are the paths of valid.pem and
        // valid.key.
        argv.push_back(n + "=" + certs.Cert(n) + "," + certs.Key(n));
    }
    argv.insert(argv.end(), flags.begin(), flags.end());
    child_ = std::make_unique<Child>(argv);
    if (!WaitForFile(dir_.File("ready"), *child_)) {
        ChildResult r = child_->Wait(std::chrono::seconds(1));
        throw std::runtime_error("the TLS peer did not start: " + r.err);
    }
    std::istringstream in(ReadWholeFile(dir_.File("ready")));
    long pid = 0;
    in >> pid;
    std::string name;
    std::uint16_t port = 0;
    // Reading stops at the first pair that does not parse, normally the end of the file. A name
    // given twice makes one map entry, so the size check below then fails.
    while (in >> name >> port)
        ports_[name] = port;
    if (pid != child_->pid() || ports_.size() != names.size())
        throw std::runtime_error("unexpected ready marker: " + ReadWholeFile(dir_.File("ready")));
}

TlsPeer::~TlsPeer() { child_->Stop(); }

std::vector<std::string> TlsPeer::Log(const std::string& name) const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(dir_.File(name + ".log")));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
