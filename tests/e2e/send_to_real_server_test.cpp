// A whole message, with every kind of attachment and all three recipient
// lists, sent to a real SMTP server (aiosmtpd) over the project's sockets
// library, then taken apart by Python's email package.
#include "loopback.h"
#include "mail_probe.h"
#include "pump.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char* kPython = "/usr/bin/python3";

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/skrivo-e2e-XXXXXX";
        if (char* p = mkdtemp(tmpl))
            path_ = p;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A child process whose standard output we read; stopped by its PID.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            setenv("PYTHONIOENCODING", "utf-8", 1);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child()
    {
        Stop();
        if (out_ >= 0)
            ::close(out_);
    }
    bool started() const { return pid_ > 0; }

    // Reads until `line` has appeared as a whole line, the pipe closes or the time is up.
    bool WaitForLine(const std::string& line, int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (("\n" + output_).find("\n" + line + "\n") == std::string::npos) {
            if (!ReadSome(deadline))
                return false;
        }
        return true;
    }
    // Reads to the end of the output, then reaps the process; its exit status or -1.
    int RunToEnd(int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (ReadSome(deadline)) {
        }
        return Stop();
    }
    const std::string& output() const { return output_; }

private:
    bool ReadSome(std::chrono::steady_clock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            return false;
        output_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    int Stop()
    {
        if (pid_ <= 0)
            return status_;
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && (r = waitpid(pid_, &status, WNOHANG)) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (r == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return status_;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string output_;
};

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Bytes of every value, in a scrambled order, `n` long.
std::string Binary(std::size_t n, std::uint32_t seed)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s.push_back(static_cast<char>(seed >> 24));
    }
    return s;
}

std::unique_ptr<TAttachmentInfo> Record(const fs::path& path, const std::string& name, std::uint8_t encoding,
                                        const std::string& type, const std::string& description)
{
    auto r = std::make_unique<TAttachmentInfo>();
    r->Path = path.string();
    r->Name = name;
    r->Encoding = encoding;
    r->ContentType = type;
    r->Description = description;
    return r;
}

std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line.substr(prefix.size()));
    return out;
}

} // namespace

TEST(EndToEnd, MessageWithEveryAttachmentKindArrivesWhole)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    fs::path inbox = dir.path() / "inbox";
    fs::create_directory(inbox);
    std::uint16_t port = UnusedLoopbackPort();
    Child sink({kPython, SKRIVO_E2E_DIR "/smtp_sink.py", inbox.string(), std::to_string(port)});
    ASSERT_TRUE(sink.started());
    ASSERT_TRUE(sink.WaitForLine("ready", 20000)) << sink.output();

    // One file per encoding, each with the bytes that encoding must carry.
    const std::string binary = Binary(5000, 7);
    const std::string pattern = "Gr\xFC\xDF" "e = a\tb \r\n.x\nend\r";
    std::string latin;
    for (std::size_t i = 0; i < 3000; ++i)
        latin.push_back(pattern[i % pattern.size()]);
    const std::string text = "First line\r\n.starts with a dot\r\n..two dots\r\n\r\nFrom the middle\r\nlast line";
    const std::string uu = Binary(2000, 99);
    const std::string plain = Binary(1234, 3);
    std::vector<std::pair<fs::path, std::string>> files = {{dir.path() / "data.bin", binary},
                                                           {dir.path() / "latin.txt", latin},
                                                           {dir.path() / "notes.txt", text},
                                                           {dir.path() / "image.dat", uu},
                                                           {dir.path() / "plain.bin", plain}};
    for (const auto& [p, bytes] : files)
        WriteFile(p, bytes);

    MailProbe m;
    m.SetSMTP_Server("127.0.0.1");
    m.SetSMTP_Port(port);
    m.FROM_Name = "Sender Name";
    m.FROM_Address = "sender@example.test";
    m.TO_Address = "to@example.test";
    m.TO_Name = "To Person";
    m.ListTo().Add("second@example.test|Second Person");
    m.Listcc().Add("copy@example.test|Copy Person");
    m.ListBcc().Add("hidden@example.test|Hidden Person");
    m.Subject = "End to end \xFC";
    m.Headers().Add("X-Test-Run: e2e");
    for (const char* line : {"Hello,", ".", "..two dots", "Gr\xFC\xDF" "e in Latin-1", "last line"})
        m.MailText().Add(line);
    for (const auto& f : files)
        m.Attachments().Add(f.first.string());
    m.AttachmentInfo[1] = Record(files[0].first, "data.bin", aeBase64, "application/octet-stream", "Binary data");
    m.AttachmentInfo[2] = Record(files[1].first, "latin.txt", aeQuotedPrintable, "text/plain", "");
    m.AttachmentInfo[3] = Record(files[2].first, "notes.txt", aeText, "text/plain", "Some notes");
    m.AttachmentInfo[4] = Record(files[3].first, "image.dat", aeUUEncode, "", "");
    // Slot 5 stays empty: the entry goes out as a plain base64 part.

    m.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(m.WaitDone());
    EXPECT_TRUE(m.Errors().empty());
    EXPECT_TRUE(m.Infos(skBadAttachment).empty());
    ASSERT_TRUE(m.MessageAccepted);
    ExpectSingleDone(m);

    fs::path envelope = inbox / "message-1.json";
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(envelope); }, std::chrono::seconds(10)));
    EXPECT_EQ(ReadFile(envelope), "{\"mail_from\": \"sender@example.test\", \"rcpt_tos\": [\"to@example.test\", "
                                  "\"second@example.test\", \"copy@example.test\", \"hidden@example.test\"]}");
    const std::string raw = ReadFile(inbox / "message-1.eml");
    // Blind copies are in the envelope only.
    EXPECT_EQ(raw.find("hidden@example.test"), std::string::npos);
    EXPECT_EQ(raw.find("Hidden Person"), std::string::npos);

    fs::path parts = dir.path() / "parts";
    fs::create_directory(parts);
    Child inspect({kPython, SKRIVO_E2E_DIR "/inspect_message.py", (inbox / "message-1.eml").string(), parts.string()});
    ASSERT_TRUE(inspect.started());
    ASSERT_EQ(inspect.RunToEnd(20000), 0) << inspect.output();
    const std::string report = inspect.output();

    EXPECT_EQ(LinesStarting(report, "defect "), std::vector<std::string>{}) << report;
    EXPECT_EQ(LinesStarting(report, "uuerror "), std::vector<std::string>{}) << report;
    EXPECT_EQ(LinesStarting(report, "address "),
              (std::vector<std::string>{"To to@example.test|To Person", "To second@example.test|Second Person",
                                        "cc copy@example.test|Copy Person"}));
    auto headers = LinesStarting(report, "header ");
    std::map<std::string, std::string> first;
    for (const auto& h : headers) {
        auto colon = h.find(": ");
        first.emplace(h.substr(0, colon), colon == std::string::npos ? "" : h.substr(colon + 2));
    }
    EXPECT_EQ(first["From"], "Sender Name <sender@example.test>");
    EXPECT_EQ(first["Subject"].substr(0, 13), "End to end \xC3\xBC"); // decoded, printed as UTF-8
    EXPECT_EQ(first["X-Test-Run"].substr(0, 3), "e2e");

    auto found = LinesStarting(report, "part ");
    ASSERT_EQ(found.size(), 6u) << report;
    auto decoded = [&](int i) { return ReadFile(parts / ("part-" + std::to_string(i) + ".bin")); };
    EXPECT_EQ(decoded(0), m.MailText().Text());
    EXPECT_EQ(decoded(1), binary);
    EXPECT_EQ(decoded(2), latin);
    // The file ends without a line end: the one the writer adds belongs to the next boundary.
    EXPECT_EQ(decoded(3), text);
    EXPECT_EQ(decoded(4), uu);
    EXPECT_EQ(decoded(5), plain);
    auto out = [&](int i) { return " " + (parts / ("part-" + std::to_string(i) + ".bin")).string(); };
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 5),
              (std::vector<std::string>{"0 text/plain -" + out(0), "1 application/octet-stream data.bin" + out(1),
                                        "2 text/plain latin.txt" + out(2), "3 text/plain notes.txt" + out(3),
                                        "4 application/octet-stream image.uue" + out(4)}));
    // Without a record the name comes from the path.
    EXPECT_EQ(found[5].rfind("5 application/octet-stream ", 0), 0u);
    EXPECT_NE(found[5].find("plain.bin" + out(5)), std::string::npos);
}
