#include "cli/send_run.h"

#include "cli/exit_codes.h"
#include "cli/input_files.h"
#include "cli/latin1.h"
#include "mail/Inetmail.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace {

constexpr std::string_view kUnexpected = "Unexpected response: ";

// The part's name parameter: the file's base name as ISO-8859-1 text when it
// converts, else its bytes as they are (it only labels the part).
std::string AttachmentName(const std::string& path)
{
    std::string base = BaseName(path);
    std::string name;
    ConversionError e;
    if (!Utf8ToLatin1(base, name, e))
        name = base;
    name.resize(std::min(name.size(), kAttachmentNameMax));
    return name;
}

class SendRun {
public:
    SendRun(const Options& options, const std::vector<std::string>& bodyLines, Progress& progress)
        : options_(options), progress_(progress), mail_(nullptr)
    {
        Configure(bodyLines);
    }

    int Exec()
    {
        progress_.SetMessageCount(options_.repeat);
        lastActivity_ = std::chrono::steady_clock::now();
        if (options_.silenceTimeout > 0) {
            // A counter per info event is all the hot path pays; the timer
            // looks at it a few times per silence period.
            int ms = std::min(1000, options_.silenceTimeout * 250);
            QObject::connect(&watchdog_, &QTimer::timeout, [this] { CheckSilence(); });
            watchdog_.start(ms);
        }
        QObject::connect(&ticker_, &QTimer::timeout, [this] { progress_.Tick(); });
        ticker_.start(100);
        // The first send starts once the loop runs, as every later step does.
        QTimer::singleShot(0, [this] { StartNext(); });
        return QCoreApplication::exec();
    }

private:
    void Configure(const std::vector<std::string>& bodyLines)
    {
        mail_.SetSMTP_Server(options_.server);
        mail_.SetSMTP_Port(options_.port);
        mail_.FROM_Address = options_.from;
        mail_.FROM_Name = options_.fromName;
        mail_.Subject = options_.subject;
        for (const std::string& line : bodyLines)
            mail_.MailText().Add(line);
        for (const std::string& h : options_.headers)
            mail_.Headers().Add(h);
        for (std::size_t i = 0; i < options_.attachments.size(); ++i) {
            const AttachmentOption& a = options_.attachments[i];
            mail_.Attachments().Add(a.path);
            auto info = std::make_unique<TAttachmentInfo>();
            // The component's own name rule knows no "/"; give the name.
            info->Name = AttachmentName(a.path);
            info->Encoding = a.encoding;
            info->Path = a.path;
            mail_.AttachmentInfo[static_cast<int>(i) + 1] = std::move(info);
        }
        for (const std::string& e : options_.to)
            to_.Add(e);
        for (const std::string& e : options_.cc)
            cc_.Add(e);
        for (const std::string& e : options_.bcc)
            bcc_.Add(e);
        mail_.TimeoutArp = options_.lookupTimeout;
        mail_.TimeoutConnect = options_.connectTimeout;

        mail_.OnMailInfo = [this](TObject*, SkrivoInfo info, const std::string& addinfo) { OnInfo(info, addinfo); };
        mail_.OnMailError = [this](TObject*, SkrivoError error, const std::string& addinfo) {
            OnError(error, addinfo);
        };
        mail_.OnDone = [this](TObject*) { OnDone(); };
    }

    void StartNext()
    {
        ++started_;
        retried_ = false;
        StartMessage();
    }

    // Starts message number started_, over the kept-open connection when
    // there is one.
    void StartMessage()
    {
        acceptedThis_ = false;
        replied_ = false;
        reused_ = mail_.Connected;
        warnedRecipients_.clear();
        if (!closedWith_.empty()) {
            progress_.Warning("the server closed the connection with \"" + Latin1ToUtf8(closedWith_) +
                              "\"; message " + std::to_string(started_) + " goes over a new connection");
            closedWith_.clear();
        }
        // A send adds the first recipient to ListTo and an abort empties the
        // lists, so every send starts from the lists as given.
        mail_.TO_Address.clear();
        mail_.TO_Name.clear();
        mail_.SetListTo(to_);
        mail_.SetListcc(cc_);
        mail_.SetListBcc(bcc_);
        mail_.KeepConnectionOpen = started_ < options_.repeat;
        progress_.BeginMessage(started_);
        mail_.SetAction(TMailAction::Send_Mail);
    }

    void OnInfo(SkrivoInfo info, const std::string& addinfo)
    {
        ++activity_;
        switch (info) {
        case skTraceIn:
            // What a refused recipient's warning needs: the reply's code.
            lastReply_.assign(addinfo, 0, 4);
            // A server that ends a kept-open connection says 421, before
            // the next message begins or as its first reply.
            if (addinfo.rfind("421", 0) == 0 && (acceptedThis_ || (reused_ && !replied_)))
                closedWith_ = addinfo;
            else if (addinfo != " ")
                replied_ = true;
            return;
        case skTraceOut:
            return;
        case skAttachmentBytes:
        case skSendingMessage:
            progress_.Bytes(addinfo);
            return;
        case skMessageAccepted:
            ++accepted_;
            acceptedThis_ = true;
            progress_.Accepted(accepted_);
            return;
        case skBadAddress:
            // Every line of a multi-line refusal raises this; warn once.
            if (warnedRecipients_.insert(addinfo).second)
                progress_.Warning(std::string(lastReply_.rfind('4', 0) == 0 ? "recipient temporarily refused: "
                                                                             : "recipient refused: ") +
                                  Latin1ToUtf8(addinfo));
            return;
        case skBadAttachment:
            // The file went bad after the check; better no message than a
            // mutilated one: cancelling keeps the end of data from going out.
            if (badAttachment_.empty()) {
                badAttachment_ = addinfo;
                mail_.SetAction(TMailAction::Cancel_Skrivo);
            }
            return;
        default:
            progress_.Step(info, addinfo);
            return;
        }
    }

    void OnError(SkrivoError error, const std::string& addinfo)
    {
        if (error_)
            return;
        error_ = Failure{error, Latin1ToUtf8(addinfo)};
    }

    void CheckSilence()
    {
        auto now = std::chrono::steady_clock::now();
        if (activity_ != activitySeen_) {
            activitySeen_ = activity_;
            lastActivity_ = now;
            return;
        }
        if (timedOut_ || now - lastActivity_ < std::chrono::seconds(options_.silenceTimeout))
            return;
        timedOut_ = true;
        watchdog_.stop();
        mail_.SetAction(TMailAction::Cancel_Skrivo);
    }

    void OnDone()
    {
        if (finished_)
            return;
        bool ok = acceptedThis_ && !error_ && !timedOut_ && badAttachment_.empty();
        // The kept-open connection ended before this message's first reply:
        // the server never took it, so sending it again duplicates nothing.
        if (!acceptedThis_ && reused_ && !replied_ && !retried_ && !timedOut_ && badAttachment_.empty() &&
            !mail_.Connected) {
            retried_ = true;
            error_.reset();
            StartMessage();
            return;
        }
        if (ok && started_ < options_.repeat)
            StartNext();
        else
            Finish();
    }

    void Finish()
    {
        finished_ = true;
        watchdog_.stop();
        ticker_.stop();
        QCoreApplication::exit(Report());
    }

    // Prints the outcome and returns the exit status.
    int Report()
    {
        const int total = options_.repeat;
        std::string tally = std::to_string(accepted_) + " of " + std::to_string(total) + " messages accepted";
        int status = kExitNetwork;
        if (!badAttachment_.empty()) {
            progress_.Error(badAttachment_ + ": could not be read while sending; send cancelled");
            status = kExitUsage;
        } else if (accepted_ == total) {
            // Delivered; a failure after that (a refused or unanswered QUIT,
            // a reset) must not make a script send it again.
            if (timedOut_)
                progress_.Warning("after the server accepted the message: no answer for " +
                                  std::to_string(options_.silenceTimeout) + " s (--silence-timeout)");
            else if (error_)
                progress_.Warning("after the server accepted the message: " + error_->text);
            progress_.Result(total == 1 ? "message accepted by " + Server()
                                        : std::to_string(total) + " messages accepted by " + Server());
            return kExitAccepted;
        } else if (timedOut_) {
            progress_.Error("time-out: no progress for " + std::to_string(options_.silenceTimeout) +
                            " s (--silence-timeout); send cancelled");
        } else if (error_) {
            progress_.Error(error_->text);
            status = StatusFor(error_->code, error_->text);
        } else {
            progress_.Error("the send ended before the server accepted the message");
        }
        if (total > 1)
            progress_.Error(tally);
        return status;
    }

    static int StatusFor(SkrivoError code, const std::string& text)
    {
        switch (code) {
        case skErrUnexpectedResponse:
            // The text is "Unexpected response: " and the reply; a 4xx
            // refusal may succeed later.
            return text.rfind(kUnexpected, 0) == 0 && text.size() > kUnexpected.size() &&
                           text[kUnexpected.size()] == '4'
                       ? kExitTemporary
                       : kExitRefused;
        case skErrRecipientsDeferred:
            return kExitTemporary;
        case skErrRecipientsRefused:
            return kExitRefused;
        case skErrMailDestination:
            return kExitUsage;
        default:
            return kExitNetwork;
        }
    }

    std::string Server() const
    {
        return Latin1ToUtf8(options_.server) + ":" + std::to_string(options_.port);
    }

    struct Failure {
        SkrivoError code;
        std::string text;
    };

    const Options& options_;
    Progress& progress_;
    Skrivo mail_;
    TStrings to_;
    TStrings cc_;
    TStrings bcc_;
    QTimer watchdog_;
    QTimer ticker_;
    int started_ = 0;
    int accepted_ = 0;
    bool acceptedThis_ = false;
    std::optional<Failure> error_;
    std::string lastReply_;
    bool reused_ = false;   // the message started over a kept-open connection
    bool replied_ = false;  // the server has answered for this message
    bool retried_ = false;  // this message already went again
    std::string closedWith_; // a 421 line that ended the connection
    std::set<std::string> warnedRecipients_;
    std::string badAttachment_;
    bool timedOut_ = false;
    bool finished_ = false;
    std::uint64_t activity_ = 0;
    std::uint64_t activitySeen_ = 0;
    std::chrono::steady_clock::time_point lastActivity_{};
};

} // namespace

int RunSends(const Options& options, const std::vector<std::string>& bodyLines, Progress& progress)
{
    SendRun run(options, bodyLines, progress);
    return run.Exec();
}
