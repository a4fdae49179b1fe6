/*
 * Records what the mail component raises and drives it through whole sends for the tests. The
 * constructor hooks the component's three handlers and appends each call to one event list, from
 * which the counts, filters and searches are worked out anew on each call. SendOnce ties the
 * pieces together: it aims the probe at a scripted server, starts the send, pumps the event loop
 * until OnDone and then collects the script's verdict. The script builders give the server's side
 * of common sends, with the host name that the component itself would use.
 */
#include "mail_probe.h"

#include "pump.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

MailProbe::MailProbe() : Skrivo(nullptr)
{
    OnMailInfo = [this](TObject*, SkrivoInfo info, const std::string& text) {
        // Busy is sampled as the event is raised; ExpectNoDoneWhileBusy later judges by this
        // value, when the live one has moved on.
        events.push_back({MailEvent::Info, info, text, Busy()});
        if (onInfo)
            onInfo(info, text);
    };
    OnMailError = [this](TObject*, SkrivoError error, const std::string& text) {
        events.push_back({MailEvent::Error, error, text, Busy()});
    };
    OnDone = [this](TObject*) {
        events.push_back({MailEvent::Done, 0, {}, Busy()});
        if (onDone)
            onDone();
    };
}

bool MailProbe::WaitDone(int count)
{
    // `count` is a total over the recorded events, not a number of further ones: a probe used for
    // a second send needs its events cleared or a higher count. The extra 150 ms run after a
    // time-out too and do not change the result.
    bool reached = PumpUntil([&] { return DoneCount() >= count; }, std::chrono::seconds(15));
    PumpFor(std::chrono::milliseconds(150));
    return reached;
}

int MailProbe::DoneCount() const
{
    int n = 0;
    for (const auto& e : events)
        n += e.kind == MailEvent::Done ? 1 : 0;
    return n;
}

std::vector<std::string> MailProbe::Infos(SkrivoInfo code) const
{
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.kind == MailEvent::Info && e.code == code)
            out.push_back(e.text);
    return out;
}

std::vector<std::pair<int, std::string>> MailProbe::Errors() const
{
    std::vector<std::pair<int, std::string>> out;
    for (const auto& e : events)
        if (e.kind == MailEvent::Error)
            out.emplace_back(e.code, e.text);
    return out;
}

int MailProbe::Find(MailEvent::Kind kind, int code, const std::string& text, std::size_t from) const
{
    // To look for the event after a hit, pass the hit's index plus one; a `from` past the end
    // gives -1.
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].kind == kind && events[i].code == code && events[i].text == text)
            return static_cast<int>(i);
    return -1;
}

bool MailProbe::RecipientsEmpty()
{
    return TO_Address.empty() && TO_Name.empty() && ListTo().Count() == 0 && Listcc().Count() == 0 &&
           ListBcc().Count() == 0;
}

std::vector<std::string> MailProbe::Lines(const TStrings& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list[i]);
    return out;
}

void Aim(MailProbe& m, std::uint16_t port)
{
    m.SetSMTP_Server("127.0.0.1");
    m.SetSMTP_Port(port);
    m.FROM_Address = kFrom;
}

::testing::AssertionResult SendOnce(MailProbe& m, ScriptedServer& server, const std::string& to)
{
    Aim(m, server.port());
    m.TO_Address = to;
    m.SetAction(TMailAction::Send_Mail);
    if (!m.WaitDone())
        return ::testing::AssertionFailure() << "no OnDone";
    // Finish comes after OnDone and also joins the server's thread, so its log can be read once
    // SendOnce has succeeded.
    if (std::string mismatch = server.Finish(); !mismatch.empty())
        return ::testing::AssertionFailure() << "script: " << mismatch;
    return ::testing::AssertionSuccess();
}

void FillLongBody(MailProbe& m)
{
    // 20000 lines of 200 characters, 4,000,000 in all before line ends.
    const std::string line(200, 'x');
    for (int i = 0; i < 20000; ++i)
        m.MailText().Add(line);
}

std::string LocalHostName()
{
    // Looked up at the first call and then kept, so each script expects the same name.
    static const std::string name = [] {
        TVelkSocket s(nullptr);
        s.StartWinsock();
        return s.GetLocalHostName();
    }();
    return name;
}

std::vector<ScriptStep> WholeSend(const std::string& from, const std::vector<std::string>& recipients)
{
    // HELO, not EHLO: this is the script for a send that asks for no extensions.
    std::vector<ScriptStep> s = {Reply("220 scripted ready"), Expect("HELO " + LocalHostName()),
                                 Reply("250 hello"), Expect("MAIL FROM:<" + from + ">"), Reply("250 sender ok")};
    for (const auto& r : recipients) {
        s.push_back(Expect("RCPT TO:<" + r + ">"));
        s.push_back(Reply("250 recipient ok"));
    }
    for (auto step : {Expect("DATA"), Reply("354 go on"), ReadData(), Reply("250 queued"), Expect("QUIT"),
                      Reply("221 bye"), CloseConnection()})
        s.push_back(step);
    return s;
}

std::vector<ScriptStep> UpToDataReply()
{
    // Stops after the 354, so that a test can add what happens while the message is being sent.
    return {Reply("220 ready"), Expect("HELO " + LocalHostName()), Reply("250 hello"),
            Expect("MAIL FROM:<" + kFrom + ">"), Reply("250 ok"), Expect("RCPT TO:<a@x.test>"),
            Reply("250 ok"), Expect("DATA"), Reply("354 go on")};
}

void ExpectNoDoneWhileBusy(MailProbe& m)
{
    for (std::size_t i = 0; i < m.events.size(); ++i) {
        if (m.events[i].kind == MailEvent::Done) {
            EXPECT_FALSE(m.events[i].busy) << "event " << i << ": OnDone raised while Busy";
        }
    }
    EXPECT_FALSE(m.IsBusy());
}

void ExpectSingleDone(MailProbe& m)
{
    EXPECT_EQ(m.DoneCount(), 1);
    ExpectNoDoneWhileBusy(m);
}

std::string Commands(std::initializer_list<std::string> lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\r\n";
    return out;
}
