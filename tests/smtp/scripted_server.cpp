/*
 * Plays a list of steps against one client at a time, on a thread that the constructor starts. The
 * step builders only fill in ScriptStep values; Run takes a connection and works through them in
 * order until one fails, the script ends or a stop is asked for. Incoming bytes go through Fill
 * into a full log and into a buffer that ReadLine and the Data step consume. The test's thread
 * steers with atomics alone, and reads the results after Finish has joined the thread.
 */
#include "scripted_server.h"

#include "pump.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {
constexpr int kStepTimeoutMs = 5000;
// Waits for input are cut into slices of this length, so that a stop is noticed within about 50
// ms.
constexpr int kSliceMs = 50;
} // namespace

ScriptStep Reply(const std::string& line) { return {ScriptStep::Send, line + "\r\n"}; }
ScriptStep Raw(const std::string& bytes) { return {ScriptStep::Send, bytes}; }
ScriptStep Expect(const std::string& line) { return {ScriptStep::Expect, line}; }
ScriptStep ReadData() { return {ScriptStep::Data, {}}; }
ScriptStep Pause(int ms) { return {ScriptStep::Pause, {}, ms}; }
ScriptStep Gate() { return {ScriptStep::Gate, {}}; }
ScriptStep CloseConnection() { return {ScriptStep::Close, {}}; }
ScriptStep ReplyThenClose(const std::string& line) { return {ScriptStep::SendClose, line + "\r\n"}; }
ScriptStep AwaitClose() { return {ScriptStep::AwaitClose, {}}; }
ScriptStep ResetConnection() { return {ScriptStep::Reset, {}}; }
ScriptStep NextConnection() { return {ScriptStep::Accept, {}}; }

ScriptedServer::ScriptedServer(std::vector<ScriptStep> script) : script_(std::move(script))
{
    // Started in the body, when all members are initialised. The flags and buffers that Run uses
    // are declared after thread_, so starting it in the initialiser list would let Run touch them
    // too early.
    thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer()
{
    // Set before the join, so that a thread waiting for input or at a gate gives up early. A Pause
    // still sleeps to its end.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

std::string ScriptedServer::Finish()
{
    // Each step is bounded, so the whole script is too.
    PumpUntil([this] { return done_.load(); },
              std::chrono::milliseconds(kStepTimeoutMs * static_cast<int>(script_.size() + 2)));
    // The wait ran out; for 3 steps it is (3 + 2) * 5000 ms = 25 s. failure_ is no atomic, so it
    // is read only after the join. Since both paths join, Finish can be called only once.
    if (!done_) {
        stop_ = true;
        thread_.join();
        return failure_.empty() ? "script did not end" : failure_;
    }
    thread_.join();
    return failure_;
}

void ScriptedServer::Fail(const std::string& what)
{
    // The first failure is kept, and a non-empty text also ends the loop in Run.
    if (failure_.empty())
        failure_ = what;
}

bool ScriptedServer::Fill(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, kSliceMs);
        if (r < 0)
            return false;
        if (r == 0)
            continue;
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // An orderly end and a receive error both count as the peer being gone. A time-out leaves
        // peerClosed_ alone, which is how AwaitClose tells the two apart.
        if (n <= 0) {
            peerClosed_ = true;
            return false;
        }
        // received_ keeps everything for the test, while pending_ shrinks as steps consume it.
        received_.append(buf, static_cast<std::size_t>(n));
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

bool ScriptedServer::ReadLine(std::string& line)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
    for (;;) {
        // The buffer is searched before the socket is read, so lines that came in one batch are
        // handed out one per call, without waiting.
        if (auto end = pending_.find("\r\n"); end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // One deadline holds for the whole line, however many pieces it comes in. On failure the
        // partial line stays in pending_, where the Expect step quotes it.
        if (left.count() <= 0 || !Fill(static_cast<int>(left.count())))
            return false;
    }
}

void ScriptedServer::Run()
{
    fd_ = listener_.accept(kStepTimeoutMs);
    if (fd_ < 0) {
        Fail("no connection");
        done_ = true;
        return;
    }
    for (std::size_t i = 0; i < script_.size() && failure_.empty() && !stop_; ++i) {
        const ScriptStep& step = script_[i];
        std::string where = "step " + std::to_string(i + 1) + ": ";
        switch (step.kind) {
        case ScriptStep::Send:
            WriteAll(fd_, step.text);
            break;
        case ScriptStep::Expect: {
            std::string line;
            if (!ReadLine(line))
                Fail(where + "expected \"" + step.text + "\", got nothing more (unread: \"" + pending_ + "\")");
            else if (line != step.text)
                Fail(where + "expected \"" + step.text + "\", got \"" + line + "\"");
            break;
        }
        case ScriptStep::Data: {
            // The terminator's leading CR LF ends the last line of the message.
            const std::string end = "\r\n.\r\n";
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
            std::size_t at;
            while ((at = pending_.find(end)) == std::string::npos) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || !Fill(static_cast<int>(left.count())))
                    break;
            }
            if (at == std::string::npos) {
                Fail(where + "no end of data");
            } else {
                // For "Hi\r\n.\r\n" `at` is 2: "Hi\r\n" is stored and 2 + 5 = 7 bytes are dropped.
                // Whatever follows, such as a QUIT, stays for the next step.
                messages_.push_back(pending_.substr(0, at + 2));
                pending_.erase(0, at + end.size());
            }
            break;
        }
        case ScriptStep::Pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
            break;
        case ScriptStep::Gate: {
            // released_ only ever grows, so the second Gate of a script needs 2. A Release that
            // comes before its gate is reached is therefore not lost.
            int wanted = 0;
            for (std::size_t j = 0; j <= i; ++j)
                wanted += script_[j].kind == ScriptStep::Gate ? 1 : 0;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
            while (released_ < wanted && !stop_ && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (released_ < wanted)
                Fail(where + "gate never released");
            break;
        }
        case ScriptStep::SendClose: {
            // Corked, the text waits in our queue and leaves with the FIN.
            int on = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
            WriteAll(fd_, step.text);
        }
            [[fallthrough]];
        // Only the sending side is shut, so the peer sees the end while its last bytes can still
        // be read below.
        case ScriptStep::Close:
            ::shutdown(fd_, SHUT_WR);
            [[fallthrough]];
        case ScriptStep::AwaitClose:
            // The limit is on silence: each receive starts a new 5 seconds.
            while (Fill(kStepTimeoutMs)) {
            }
            if (!peerClosed_)
                Fail(where + "the peer did not close the connection");
            break;
        case ScriptStep::Accept:
            if (fd_ >= 0)
                ::close(fd_);
            // Unread bytes of the old connection must not match a step of the new one, and an old
            // peerClosed_ would hide a time-out there. The log and the messages run on.
            pending_.clear();
            peerClosed_ = false;
            fd_ = listener_.accept(kStepTimeoutMs);
            if (fd_ < 0)
                Fail(where + "no next connection");
            break;
        case ScriptStep::Reset: {
            // Lingering switched on with a time of 0 makes close send a reset instead of an
            // orderly end.
            linger hard{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(fd_);
            fd_ = -1;
            done_ = true;
            // Reset ends the run, so it has to be the last step of a script.
            return;
        }
        }
    }
    // fd_ is cleared once closed, so the destructor does not close it again. done_ comes last,
    // when the thread has nothing left to do and Finish can join it at once.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    done_ = true;
}
