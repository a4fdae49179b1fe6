// The server's side of the SMTP dialogue, fuzzed: the component reads the
// input's bytes through its read handler, with the server closing the
// connection wherever the input says "~close~". In lockstep the server sends
// one reply (up to a final reply line), waits until the component has done
// all it does with it, then sends the next, each reply cut into receives at
// fuzzed points; otherwise it sends everything up to the next close at once
// (on a kept-open connection closing in the same breath).
//
// Every send must end with exactly one OnDone, raised with Busy already
// clear, and only after something ended it (acceptance, an error, the
// server's close, a cancel); the send the OnDone handler starts (as the
// progress window and --repeat do) must not be ended by an earlier send's
// ending. Outside a send, only the end of a kept-open connection or a cancel
// while idle raises OnDone, once. Each ending reports one error at most. A
// message counts as accepted once, and only after a 2xx reply line. With one
// send and no kept connection the outcome must not depend on how the bytes
// arrive: lockstep with cut replies gives the same events and commands as
// everything at once.
//
// Input: byte 0 flags (bit 0 keep the connection open, bits 1-2 sends - 1,
// bit 3 more recipients, bit 4 sends of at most 7 bytes, bit 5 a cancel at
// the end, bit 6 fed data without a line end, bit 7 no text), byte 1 the
// longest receive in lockstep (0: no lockstep, all at once), byte 2 the split
// seed (its bit 7 also asks for the extended greeting, so that EHLO's
// capability lines are read and a pipelined envelope may go out; bit 6 for
// STARTTLS, whose handshake then meets the server's bytes); then the bytes
// the server sends. Where STARTTLS is asked for, the cut may change the
// outcome: bytes behind the go-ahead in the same receive end the send as an
// injection, in a later one they fail the handshake.
#include "fake_peer.h"
#include "fuzz_support.h"

#include <vector>

namespace {

const std::string kCloseMark = "~close~";

struct Settings {
    bool keepOpen = false;
    int sends = 1;
    bool moreRecipients = false;
    bool smallSends = false;
    bool cancelAtEnd = false;
    bool feedNoEol = false;
    bool noText = false;
    std::size_t maxChunk = 0;
    std::uint8_t seed = 0;
    bool extended = false;
    bool startTls = false;
};

struct Outcome {
    std::vector<std::string> events;
    std::string sent;
};

// A final reply line with a 2xx code: three digits, the first "2", then the
// end of the line or a blank.
bool IsPositiveCompletion(const std::string& line)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (line.size() < 3 || line[0] != '2' || !digit(line[1]) || !digit(line[2]))
        return false;
    return line.size() == 3 || line[3] == ' ';
}

class Dialogue {
public:
    explicit Dialogue(const Settings& s) : s_(s)
    {
        mail_.SetSMTP_Server("127.0.0.1");
        mail_.SetSMTP_Port(25);
        mail_.FROM_Address = "from@example.test";
        mail_.FROM_Name = "Fuzz";
        mail_.Subject = "soak";
        mail_.KeepConnectionOpen = s.keepOpen;
        mail_.ExtendedGreeting = s.extended;
        if (s.startTls) {
            mail_.Tls.Mode = TTlsMode::StartTls;
            mail_.TimeoutHandshake = 1;
        }
        mail_.OnMailInfo = [this](TObject*, SkrivoInfo info, const std::string& text) {
            out_.events.push_back("I" + std::to_string(info) + " " + text);
            if (info == skTraceIn)
                lastReply_ = text;
            if (info == skMessageAccepted) {
                FUZZ_CHECK(running_, "accepted while no send runs" + Log());
                FUZZ_CHECK(IsPositiveCompletion(lastReply_), "accepted after " + Shown(lastReply_) + Log());
                FUZZ_CHECK(!accepted_, "one message accepted twice" + Log());
                accepted_ = true;
                ending_ = true;
            }
            if (info == skServerDisconnected)
                Ending();
        };
        mail_.OnMailError = [this](TObject*, SkrivoError error, const std::string& text) {
            out_.events.push_back("E" + std::to_string(error) + " " + text);
            // A send, or the end of a kept-open connection, reports one error at most.
            FUZZ_CHECK(++errors_ <= 1, "a second error" + Log());
            Ending();
        };
        mail_.OnDone = [this](TObject*) {
            out_.events.push_back("D");
            FUZZ_CHECK(!mail_.Busy(), "OnDone with Busy set" + Log());
            if (!running_) {
                // Outside a send only the end of a kept-open connection, or a
                // cancel while idle, raises OnDone, once.
                FUZZ_CHECK(keptOpen_ || idleCancel_, "OnDone with no send running" + Log());
                FUZZ_CHECK(idleEnding_, "OnDone while idle with nothing ended" + Log());
                keptOpen_ = false;
                idleCancel_ = idleEnding_ = false;
                errors_ = 0;
                return;
            }
            // Acceptance, an error, the server's close or a cancel ends a
            // send; an OnDone without one belongs to an earlier send.
            FUZZ_CHECK(ending_, "OnDone for a send that has not ended" + Log());
            running_ = false;
            ++done_;
            keptOpen_ = s_.keepOpen && accepted_ && FakePeer::Open();
            idleCancel_ = idleEnding_ = false;
            errors_ = 0;
            if (started_ < s_.sends)
                StartNext();
        };
        fed_ = 0;
        if (s.feedNoEol)
            mail_.OnFeedData = [this](TObject*, std::string& data) {
                if (fed_++ % 2 == 0)
                    data = "fed-no-eol";
            };
    }

    void StartNext()
    {
        mail_.TO_Address = "to@example.test";
        mail_.TO_Name = "To";
        mail_.ListTo().Clear();
        mail_.Listcc().Clear();
        mail_.ListBcc().Clear();
        if (s_.moreRecipients) {
            mail_.ListTo().Add("b@example.test|B");
            mail_.Listcc().Add("c@example.test");
            mail_.ListBcc().Add("d@example.test|D");
        }
        // Fixed, so that two runs of the same input send the same bytes.
        mail_.Headers().Clear();
        mail_.Headers().Add("Date: Fri, 18 Dec 2026 12:00:00 +0000");
        mail_.Headers().Add("Message-ID: <fuzz@example.test>");
        mail_.MailText().Clear();
        if (!s_.noText) {
            mail_.MailText().Add("Hello,");
            mail_.MailText().Add(".");
        }
        FUZZ_CHECK(!mail_.Busy(), "a send starts while one runs" + Log());
        ++started_;
        running_ = true;
        ending_ = false;
        accepted_ = false;
        keptOpen_ = false;
        out_.events.push_back("S");
        mail_.SetAction(TMailAction::Send_Mail);
    }

    // Something that ends the running send, or the kept-open connection.
    void Ending()
    {
        if (running_)
            ending_ = true;
        else
            idleEnding_ = true;
    }

    Outcome Run(const std::string& stream)
    {
        StartNext();
        PumpUntilIdle();
        SplitPoints split(s_.seed, s_.maxChunk);
        std::size_t at = 0;
        while (at <= stream.size()) {
            std::size_t mark = stream.find(kCloseMark, at);
            const bool closes = mark != std::string::npos;
            if (!closes)
                mark = stream.size();
            const std::string segment = stream.substr(at, mark - at);
            // In lockstep the server waits for the component after each
            // reply, as a server does; otherwise it sends all at once.
            const std::vector<std::string> turns =
                s_.maxChunk == 0 ? std::vector<std::string>{segment} : Turns(segment);
            // All at once on a kept-open connection, the close goes with the
            // data: the server writes its acceptance and closes before the
            // component has read a byte.
            const bool closeWithData = closes && s_.maxChunk == 0 && s_.keepOpen;
            for (const std::string& turn : turns)
                if (!DeliverTurn(turn, split, !closeWithData))
                    break; // no connection: the rest of this segment is lost
            if (!closes)
                break;
            FakePeer::Close();
            PumpUntilIdle();
            at = mark + kCloseMark.size();
        }

        if (s_.cancelAtEnd) {
            if (running_)
                ending_ = true;
            else
                idleCancel_ = idleEnding_ = true;
            mail_.SetAction(TMailAction::Cancel_Skrivo);
            PumpUntilIdle();
        }
        // The server goes away: every connection still open is closed, also
        // those that sends started by OnDone make.
        for (int round = 0; round <= s_.sends + 1 && FakePeer::Open(); ++round) {
            FakePeer::Close();
            PumpUntilIdle();
        }
        FUZZ_CHECK(!FakePeer::Open(), "connections keep coming" + Log());
        FUZZ_CHECK(!mail_.Busy(), "a send never ended" + Log());
        FUZZ_CHECK(!running_ && done_ == started_,
                   std::to_string(started_) + " sends, " + std::to_string(done_) + " OnDone" + Log());
        out_.sent = FakePeer::Sent();
        return out_;
    }

    // A turn of the server: up to the end of a final reply line (one whose
    // fourth character is no "-"), so a multi-line reply is one turn.
    static std::vector<std::string> Turns(const std::string& segment)
    {
        std::vector<std::string> turns;
        std::size_t start = 0, lineStart = 0;
        for (std::size_t end; (end = segment.find("\r\n", lineStart)) != std::string::npos; lineStart = end + 2) {
            const bool continued = end - lineStart >= 4 && segment[lineStart + 3] == '-';
            if (!continued) {
                turns.push_back(segment.substr(start, end + 2 - start));
                start = end + 2;
            }
        }
        if (start < segment.size())
            turns.push_back(segment.substr(start));
        return turns;
    }

    bool DeliverTurn(const std::string& turn, SplitPoints& split, bool pump)
    {
        for (std::size_t p = 0; p < turn.size();) {
            std::size_t n = split.Next();
            if (n == 0 || n > turn.size() - p)
                n = turn.size() - p;
            if (!FakePeer::Deliver(turn.substr(p, n)))
                return false;
            if (pump)
                PumpUntilIdle();
            p += n;
        }
        return true;
    }

    std::string Log() const
    {
        std::string text = "\nevents:";
        for (const auto& e : out_.events)
            text += "\n  " + Shown(e);
        return text + "\nsent: " + Shown(FakePeer::Sent(), 2000);
    }

private:
    Settings s_;
    FuzzMail mail_;
    Outcome out_;
    std::string lastReply_;
    int started_ = 0;
    int done_ = 0;
    int fed_ = 0;
    int errors_ = 0; // errors since the last OnDone
    bool running_ = false;     // a send runs: started, its OnDone not yet raised
    bool ending_ = false;      // the running send has had an ending
    bool accepted_ = false;    // the running send's message was accepted
    bool keptOpen_ = false;    // idle with the connection kept open
    bool idleCancel_ = false;  // a cancel was made while idle
    bool idleEnding_ = false;  // the kept-open connection ended, or an idle cancel
};

Outcome RunOnce(const Settings& s, const std::string& stream)
{
    FakePeer peer;
    FakePeer::SetSendLimit(s.smallSends ? 7 : 0);
    Dialogue d(s);
    return d.Run(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InputReader in(data, size);
    const std::uint8_t flags = in.Byte();
    Settings s;
    s.keepOpen = flags & 1;
    s.sends = 1 + ((flags >> 1) & 3);
    s.moreRecipients = flags & 8;
    s.smallSends = flags & 16;
    s.cancelAtEnd = flags & 32;
    s.feedNoEol = flags & 64;
    s.noText = flags & 128;
    s.maxChunk = in.Byte();
    s.seed = in.Byte();
    s.extended = s.seed & 0x80;
    s.startTls = s.seed & 0x40;
    const std::string stream = in.Rest();

    const Outcome split = RunOnce(s, stream);
    if (!s.keepOpen && s.sends == 1 && !s.cancelAtEnd && s.maxChunk != 0 && !s.startTls) {
        Settings whole = s;
        whole.maxChunk = 0;
        const Outcome once = RunOnce(whole, stream);
        std::string diff;
        for (std::size_t i = 0; i < split.events.size() || i < once.events.size(); ++i) {
            const std::string a = i < split.events.size() ? split.events[i] : "(none)";
            const std::string b = i < once.events.size() ? once.events[i] : "(none)";
            if (a != b) {
                diff = "event " + std::to_string(i) + ": cut " + Shown(a) + ", whole " + Shown(b);
                break;
            }
        }
        FUZZ_CHECK(diff.empty() && split.sent == once.sent,
                   "the cut into receives changed the outcome\n" + diff + "\nsent cut:   " + Shown(split.sent, 2000) +
                       "\nsent whole: " + Shown(once.sent, 2000));
    }
    return 0;
}
