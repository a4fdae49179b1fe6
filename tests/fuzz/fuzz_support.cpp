/*
 * Sets up what a fuzz target needs once per process, and reports its findings. FuzzStartUp creates
 * the temporary folder whose path in g_dir serves FuzzFile, so it has to run first. The folder is
 * removed through atexit on a normal exit and by FuzzFail on a finding.
 */
#include "fuzz_support.h"

#include "fake_peer.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
std::string g_dir;

void RemoveDir()
{
    // The error_code form keeps a file-system error from throwing out of an exit handler or ahead
    // of the abort.
    std::error_code ec;
    if (!g_dir.empty())
        std::filesystem::remove_all(g_dir, ec);
}
} // namespace

void FuzzFail(const char* file, int line, const std::string& what)
{
    std::fprintf(stderr, "\n=== fuzz finding at %s:%d\n%s\n", file, line, what.c_str());
    std::fflush(stderr);
    // abort skips the exit handlers.
    RemoveDir();
    std::abort();
}

void FuzzStartUp()
{
    // Static because QCoreApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "skrivo-fuzz";
    static char* argv[] = {name, nullptr};
    if (!g_dir.empty())
        return;
    std::signal(SIGPIPE, SIG_IGN);
    // Lives for the whole process, as the program's application does; a
    // test's own application does as well.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    char pattern[] = "/tmp/skrivo-fuzz-XXXXXX";
    if (!mkdtemp(pattern))
        FuzzFail(__FILE__, __LINE__, "no temporary folder");
    g_dir = pattern;
    std::atexit(RemoveDir);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzStartUp();
    return 0;
}

bool ConnectToPeer(Skrivo& mail)
{
    mail.CreateSocket();
    mail.SetAddress("127.0.0.1");
    mail.SetPort(25);
    mail.Connect();
    // The connect completes for the component only when the loop delivers the posted notification,
    // so Connected is read after this.
    PumpUntilIdle();
    return FakePeer::Open() && mail.Connected;
}

std::string FuzzFile(const std::string& name) { return g_dir + "/" + name; }

void WriteFuzzFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.good())
        FuzzFail(__FILE__, __LINE__, "cannot write " + path);
}

std::string Shown(const std::string& bytes, std::size_t max)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Doubled so that a backslash in the data cannot be taken for the start of an escape.
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 32 && b < 127) {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    if (bytes.size() > max)
        out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}
