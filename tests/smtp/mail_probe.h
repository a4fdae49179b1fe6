// The mail component with every event recorded, and the waits the tests use.
#pragma once

#include "mail/Inetmail.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

struct MailEvent {
    enum Kind { Info, Error, Done } kind;
    int code = 0;
    std::string text;
    bool busy = false; // Busy when the event was raised
};

class MailProbe : public Skrivo {
public:
    MailProbe();

    bool IsBusy() const { return Busy(); }
    bool IsAborted() const { return Aborted; }
    std::size_t LineBufferSize() const { return LineBuffer.size(); }
    TSendStage StageNow() const { return Stage(); }
    // ReplyTimeout and the waits' own limits count milliseconds instead of
    // seconds, so a time-out comes in a fraction of a second.
    void CountInMilliseconds() { ReplyTimeUnitMs = 1; }

    // Runs the event loop until OnDone has been raised `count` times in all,
    // and a little longer, so that one more would show.
    bool WaitDone(int count = 1);
    int DoneCount() const;
    // addinfo of every info event with this code, in order.
    std::vector<std::string> Infos(SkrivoInfo code) const;
    std::vector<std::pair<int, std::string>> Errors() const;
    // Index of the first event from `from` on matching kind, code and text; -1 if none.
    int Find(MailEvent::Kind kind, int code, const std::string& text, std::size_t from = 0) const;
    bool RecipientsEmpty();
    static std::vector<std::string> Lines(const TStrings& list);

    std::vector<MailEvent> events;
    // Extra hooks for a test, run after the event is recorded.
    std::function<void(SkrivoInfo, const std::string&)> onInfo;
    std::function<void()> onDone;
};

class ScriptedServer;

// The sender every test uses.
inline const std::string kFrom = "from@example.test";
using Errors = std::vector<std::pair<int, std::string>>;

// Points the component at a server on 127.0.0.1 with the test sender.
void Aim(MailProbe& m, std::uint16_t port);
// Aims `m` at `server` with `to` as its first recipient, runs one send to
// its OnDone and the script to its end; fails when either does not end so.
::testing::AssertionResult SendOnce(MailProbe& m, ScriptedServer& server, const std::string& to = "a@x.test");
// A body long enough that the send loop is still running when the server acts.
void FillLongBody(MailProbe& m);

// Every OnDone raised with Busy already cleared, and Busy clear now.
void ExpectNoDoneWhileBusy(MailProbe& m);
// OnDone raised exactly once, with Busy already cleared.
void ExpectSingleDone(MailProbe& m);

// Command lines as the component sends them, each with its CR LF.
std::string Commands(std::initializer_list<std::string> lines);

// The name the component puts after HELO.
std::string LocalHostName();

// The commands of one whole send on a new connection, every reply positive:
// greeting, HELO, MAIL FROM, one RCPT TO per recipient, DATA, the message,
// "." and QUIT, then the server closes.
struct ScriptStep;
std::vector<ScriptStep> WholeSend(const std::string& from, const std::vector<std::string>& recipients);
// Up to the reply to DATA for one recipient, a@x.test.
std::vector<ScriptStep> UpToDataReply();
