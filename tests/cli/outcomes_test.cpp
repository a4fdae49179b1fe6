// What skrivo-send reports and how it exits, so that a script can act on
// it: against scripted peers for replies a real server gives only under
// load or trouble, and against a real SMTP server (aiosmtpd).
#include "loopback.h"
#include "send_support.h"
#include "smtp_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace {

// One SMTP connection played from a script on its own thread: every
// command line the client sends is answered with what `reply` returns for
// it (nothing when it returns an empty text; "close" closes instead, and
// an answer ending in "|close" closes after it). The
// message after DATA is read up to its end-of-data line and answered by
// reply("."). An answered QUIT ends the connection.
class ScriptedPeer {
public:
    using Reply = std::function<std::string(const std::string& line)>;

    explicit ScriptedPeer(Reply reply) : reply_(std::move(reply))
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedPeer()
    {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }
    int connections() const { return connections_; }
    // End-of-data lines answered with a 2xx reply.
    int messages() const { return messages_; }

private:
    void Run()
    {
        // Bounded: the test's program ends long before.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            Fd fd(listener_.accept(100));
            if (!fd.valid())
                continue;
            ++connections_;
            Talk(fd.get(), deadline);
        }
    }

    void Talk(int fd, std::chrono::steady_clock::time_point deadline)
    {
        WriteAll(fd, "220 scripted\r\n");
        std::string buffer;
        bool inData = false;
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            const std::string end = inData ? "\r\n.\r\n" : "\r\n";
            const std::size_t at = buffer.find(end);
            if (at == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                char chunk[65536];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return;
                buffer.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            const std::string line = inData ? "." : buffer.substr(0, at);
            buffer.erase(0, at + end.size());
            inData = line == "DATA";
            const std::string answer = inData ? "354 go ahead" : reply_(line);
            if (answer == "close")
                return;
            const std::size_t closeMark = answer.rfind("|close");
            if (!answer.empty())
                WriteAll(fd, answer.substr(0, closeMark) + "\r\n");
            if (line == "." && answer[0] == '2')
                ++messages_;
            if (closeMark != std::string::npos)
                return;
            // A server closes once it has answered QUIT.
            if (line == "QUIT" && !answer.empty())
                return;
        }
    }

    LoopbackListener listener_;
    Reply reply_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> messages_{0};
    std::thread thread_;
};

std::vector<std::string> Args(std::uint16_t port, std::vector<std::string> more)
{
    std::vector<std::string> all = {"--server", "127.0.0.1", "--port", std::to_string(port), "--from", "me@test"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// "250 ok" to everything, with the exceptions given.
ScriptedPeer::Reply Accepting(std::map<std::string, std::string> exceptions)
{
    return [exceptions](const std::string& line) {
        for (const auto& [prefix, answer] : exceptions)
            if (line.rfind(prefix, 0) == 0)
                return answer;
        return std::string("250 ok");
    };
}

TEST(Outcomes, AnUnansweredQuitAfterAcceptanceIsSuccessWithAWarning)
{
    ScriptedPeer peer(Accepting({{"QUIT", ""}}));
    ChildResult r = Send(Args(peer.port(), {"--to", "a@test", "--silence-timeout", "1"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("skrivo-send: warning: after the server accepted the message: no answer for 1 s "
                         "(--silence-timeout)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("skrivo-send: message accepted by 127.0.0.1:"), std::string::npos) << r.err;
}

TEST(Outcomes, ATemporaryRefusalExits4AndAPermanentOne1)
{
    struct Case {
        const char* command;
        const char* reply;
        int exitCode;
    };
    const Case cases[] = {
        {"MAIL", "451 4.3.0 try again later", 4},
        {".", "452 4.3.1 insufficient storage", 4},
        {"HELO", "421 4.3.2 closing", 4},
        {"MAIL", "550 5.7.1 no", 1},
        {".", "554 5.6.0 refused", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedPeer peer(Accepting({{c.command, c.reply}}));
        ChildResult r = Send(Args(peer.port(), {"--to", "a@test", "--quiet"}));
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, std::string("skrivo-send: Unexpected response: ") + c.reply + "\n");
    }
}

TEST(Outcomes, EachRefusedRecipientIsWarnedOnceTemporaryOnesSaySo)
{
    ScriptedPeer peer(Accepting({{"RCPT TO:<b@test>", "550-5.1.1 no such user\r\n550 5.1.1 really none"},
                                 {"RCPT TO:<c@test>", "450 4.2.1 mailbox busy"}}));
    ChildResult r = Send(Args(peer.port(), {"--to", "a@test", "--cc", "b@test", "--bcc", "c@test", "--quiet"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "skrivo-send: warning: recipient refused: b@test\n"
                     "skrivo-send: warning: recipient temporarily refused: c@test\n");
}

// ---- mended: --repeat delivers every message ------------------------------------

TEST(Outcomes, RepeatDeliversEveryMessageWhenTheKeptConnectionEnds)
{
    struct Case {
        const char* label;
        std::function<ScriptedPeer::Reply()> script;
        bool warns421;
    };
    // How many MAIL FROM commands the current connection has seen.
    auto perConnection = [](std::function<std::string(const std::string&, int)> answer) {
        return [answer] {
            auto mails = std::make_shared<int>(0);
            return ScriptedPeer::Reply([answer, mails](const std::string& line) {
                if (line.rfind("HELO", 0) == 0)
                    *mails = 0;
                if (line.rfind("MAIL", 0) == 0)
                    ++*mails;
                return answer(line, *mails);
            });
        };
    };
    const Case cases[] = {
        {"closes right after each 250", [] { return Accepting({{".", "250 ok|close"}}); }, false},
        {"says 421 right after each 250",
         [] { return Accepting({{".", "250 ok\r\n421 4.3.2 closing|close"}}); }, true},
        {"closes before answering the next MAIL FROM",
         perConnection([](const std::string& line, int mails) {
             return line.rfind("MAIL", 0) == 0 && mails == 2 ? std::string("close") : std::string("250 ok");
         }),
         false},
        {"answers the next MAIL FROM with 421",
         perConnection([](const std::string& line, int mails) {
             return line.rfind("MAIL", 0) == 0 && mails == 2 ? std::string("421 4.3.2 shutting down|close")
                                                             : std::string("250 ok");
         }),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedPeer peer(c.script());
        ChildResult r = Send(Args(peer.port(), {"--to", "a@test", "--repeat", "3", "--quiet",
                                                "--silence-timeout", "10"}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(peer.messages(), 3);
        EXPECT_EQ(r.err.find("warning: the server closed the connection with \"421 4.3.2 ") != std::string::npos,
                  c.warns421)
            << r.err;
    }
}

TEST(Outcomes, TheLastProgressLineShowsTheBytesReallySent)
{
    SmtpServer server;
    TempDir files;
    WriteWholeFile(files.File("body.txt"), "hello there\n");
    ChildResult r = Send(Args(server.port(), {"--to", "a@test", "--body", files.File("body.txt")}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("skrivo-send: sending text: 13 bytes of 13 bytes (100%)\n"
                         "skrivo-send: message accepted by"),
              std::string::npos)
        << r.err;
}

TEST(Outcomes, HelpNamesEveryExitStatus)
{
    ChildResult help = Send({"--help"});
    for (const char* status : {"0 the server accepted", "1 the server refused", "2 bad usage", "3 network",
                               "4 a temporary refusal"})
        EXPECT_NE(help.out.find(status), std::string::npos) << status;
}

} // namespace
