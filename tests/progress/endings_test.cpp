// Execute's result for endings a real server does not produce: the
// connection lost just before or just after the server accepted the
// message. Scripted loopback peers play them.
#include "mail_probe.h"
#include "progress_fixture.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Serves one connection after another on one port. `answer` may replace the
// reply to a command: (connection from 1, MAIL commands so far on it
// including this one, the line) -> a reply, "close" to end the connection
// instead, or empty for the usual reply. A reply beginning "421" ends the
// connection after it.
class SequentialPeer {
public:
    using Answer = std::function<std::string(int connection, int mails, const std::string& line)>;
    explicit SequentialPeer(Answer answer) : answer_(std::move(answer)) { thread_ = std::thread([this] { Run(); }); }
    ~SequentialPeer()
    {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }
    int Messages() const { return messages_; }
    int Connections() const { return connections_; }

private:
    void Run()
    {
        while (!stop_) {
            Fd c(listener_.accept(50));
            if (c.valid())
                Serve(c.get(), ++connections_);
        }
    }

    // Until the client or the answer ends the connection, or the test does.
    void Serve(int fd, int connection)
    {
        WriteAll(fd, "220 peer ready\r\n");
        std::string pending;
        bool inData = false;
        int mails = 0;
        while (!stop_) {
            const auto end = pending.find("\r\n");
            if (end == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                char buf[4096];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    return;
                pending.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            if (inData) {
                if (line == ".") {
                    inData = false;
                    ++messages_;
                    WriteAll(fd, "250 queued\r\n");
                }
                continue;
            }
            if (line.rfind("MAIL", 0) == 0)
                ++mails;
            std::string reply = answer_(connection, mails, line);
            if (reply == "close")
                return;
            if (reply.empty())
                reply = line.rfind("DATA", 0) == 0 ? "354 go on" : line.rfind("QUIT", 0) == 0 ? "221 bye" : "250 ok";
            WriteAll(fd, reply + "\r\n");
            inData = line.rfind("DATA", 0) == 0;
            if (reply.rfind("221", 0) == 0 || reply.rfind("421", 0) == 0)
                return;
        }
    }

    LoopbackListener listener_;
    Answer answer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> messages_{0};
    std::atomic<int> connections_{0};
};

// A whole send up to (not including) the reply to the end of data.
std::vector<ScriptStep> UpToEndOfData()
{
    auto s = WholeSend("ann@example.test", {"bob@example.test"});
    // Drop "250 queued", QUIT, "221 bye" and the close.
    s.resize(s.size() - 4);
    return s;
}

} // namespace

TEST(Endings, AcceptanceDecidesTheResultWhateverTheConnectionDoesAfterwards)
{
    const struct {
        const char* name;
        std::vector<ScriptStep> tail;
        bool accepted;
    } cases[] = {
        {"reset at QUIT after acceptance", {Reply("250 queued"), Expect("QUIT"), ResetConnection()}, true},
        {"closed at QUIT after acceptance", {Reply("250 queued"), Expect("QUIT"), CloseConnection()}, true},
        {"reset instead of the acceptance", {ResetConnection()}, false},
        {"closed instead of the acceptance", {CloseConnection()}, false},
        {"end of data refused", {Reply("554 no"), AwaitClose()}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = UpToEndOfData();
        script.insert(script.end(), c.tail.begin(), c.tail.end());
        ScriptedServer server(script);
        SkrivoDialog dialog(nullptr);
        FillMessage(dialog, server.port());
        EXPECT_EQ(dialog.Execute(), c.accepted);
        EXPECT_EQ(server.Finish(), "");
    }
}

TEST(Endings, ABatchSendsAMessageOnceMoreWhenTheKeptConnectionEndsBeforeItsFirstReply)
{
    const struct {
        const char* name;
        SequentialPeer::Answer answer;
    } cases[] = {
        {"421 to the next MAIL FROM",
         [](int connection, int mails, const std::string& line) {
             return connection == 1 && mails == 2 && line.rfind("MAIL", 0) == 0 ? std::string("421 4.3.2 closing")
                                                                                 : std::string();
         }},
        {"closed at the next MAIL FROM",
         [](int connection, int mails, const std::string& line) {
             return connection == 1 && mails == 2 && line.rfind("MAIL", 0) == 0 ? std::string("close") : std::string();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequentialPeer peer(c.answer);
        SkrivoDialog dialog(nullptr);
        FillMessage(dialog, peer.port());
        dialog.KeepConnectionOpen = true;
        int setups = 0;
        dialog.OnSetupNextMessage = [&](TObject*) { dialog.KeepConnectionOpen = ++setups < 2; };
        EXPECT_TRUE(dialog.Execute());
        EXPECT_EQ(setups, 2) << "the message sent again asks for no next one";
        EXPECT_EQ(peer.Messages(), 3);
        EXPECT_EQ(peer.Connections(), 2);
    }
    // A message refused on a connection that still answers goes only once.
    SequentialPeer refusing([](int, int mails, const std::string& line) {
        return mails == 2 && line.rfind("MAIL", 0) == 0 ? std::string("451 4.3.0 try later") : std::string();
    });
    SkrivoDialog dialog(nullptr);
    FillMessage(dialog, refusing.port());
    dialog.KeepConnectionOpen = true;
    int setups = 0;
    dialog.OnSetupNextMessage = [&](TObject*) { dialog.KeepConnectionOpen = ++setups < 2; };
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(refusing.Messages(), 2);
    EXPECT_EQ(refusing.Connections(), 2) << "the refusal ended the first connection";
}
