#include "cli/send_run.h"

#include "cli/exit_codes.h"
#include "cli/input_files.h"
#include "cli/media_type.h"
#include "cli/outcome.h"
#include "mail/Inetmail.h"
#include "mail/charset.h"
#include "mail/latin1.h"
#include "mail/reply_line.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>

namespace {

// The part's name parameter: the file's base name in the message's charset
// when it is UTF-8, else its bytes as they are (it only labels the part).
std::string AttachmentName(const std::string& path, std::string_view charset)
{
    const std::string base = BaseName(path);
    std::string name = IsUtf8(base) ? InCharset(base, charset) : base;
    std::size_t n = std::min(name.size(), kAttachmentNameMax);
    // A cut UTF-8 character would make the name no UTF-8.
    if (charset == kCharsetUtf8)
        while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    name.resize(n);
    return name;
}

// What the message shows: ISO-8859-1 when all of it fits, else UTF-8.
const char* CharsetOf(const Options& o, const std::vector<std::string>& bodyLines)
{
    std::vector<std::string_view> texts = {o.fromName, o.subject};
    for (const auto* list : {&o.to, &o.cc, &o.bcc, &o.headers, &bodyLines})
        texts.insert(texts.end(), list->begin(), list->end());
    std::vector<std::string> names;
    for (const AttachmentOption& a : o.attachments)
        if (std::string base = BaseName(a.path); IsUtf8(base))
            names.push_back(base);
    texts.insert(texts.end(), names.begin(), names.end());
    return MessageCharset(texts);
}

class SendRun {
public:
    SendRun(const Options& options, const std::vector<std::string>& bodyLines, Progress& progress)
        : options_(options), progress_(progress), mail_(nullptr)
    {
        Configure(bodyLines);
    }

    void SetAuth(TAuthSettings auth) { mail_.Auth = std::move(auth); }

    int Exec()
    {
        progress_.SetMessageCount(options_.repeat);
        if (options_.insecure)
            progress_.Warning("the server's certificate is not verified (--insecure)");
        QObject::connect(&ticker_, &QTimer::timeout, [this] { progress_.Tick(); });
        ticker_.start(100);
        // The first send starts once the loop runs, as every later step does.
        QTimer::singleShot(0, [this] { StartNext(); });
        return QCoreApplication::exec();
    }

private:
    void Configure(const std::vector<std::string>& bodyLines)
    {
        const char* charset = CharsetOf(options_, bodyLines);
        mail_.Charset = charset;
        mail_.SetSMTP_Server(options_.server);
        mail_.SetSMTP_Port(options_.port);
        mail_.FROM_Address = options_.from;
        mail_.FROM_Name = InCharset(options_.fromName, charset);
        mail_.Subject = InCharset(options_.subject, charset);
        for (const std::string& line : bodyLines)
            mail_.MailText().Add(InCharset(line, charset));
        for (const std::string& h : options_.headers)
            mail_.Headers().Add(InCharset(h, charset));
        for (std::size_t i = 0; i < options_.attachments.size(); ++i) {
            const AttachmentOption& a = options_.attachments[i];
            mail_.Attachments().Add(a.path);
            auto info = std::make_unique<TAttachmentInfo>();
            // The component's own name rule knows no "/"; give the name.
            info->Name = AttachmentName(a.path, charset);
            info->Encoding = a.encoding;
            // A uuencoded part is always application/octet-stream: no need
            // to ask the MIME database, the costliest step before sending.
            if (!a.type.empty())
                info->ContentType = a.type;
            else if (a.encoding != aeUUEncode)
                info->ContentType = MediaTypeOf(a.path);
            info->Path = a.path;
            mail_.AttachmentInfo[static_cast<int>(i) + 1] = std::move(info);
        }
        for (const std::string& e : options_.to)
            to_.Add(InCharset(e, charset));
        for (const std::string& e : options_.cc)
            cc_.Add(InCharset(e, charset));
        for (const std::string& e : options_.bcc)
            bcc_.Add(InCharset(e, charset));
        // The silence limit bounds every wait on the server; the lookup
        // and the connection may have limits of their own.
        mail_.ReplyTimeout = options_.silenceTimeout;
        mail_.Tls.Mode = TlsModeOf(options_);
        mail_.Tls.TrustFile = options_.tlsTrustFile;
        mail_.Tls.Pin = options_.tlsPin;
        mail_.Tls.SkipVerify = options_.insecure;
        mail_.ExtendedGreeting = options_.extended;
        mail_.TimeoutArp = options_.lookupTimeout > 0 ? options_.lookupTimeout : options_.silenceTimeout;
        mail_.TimeoutConnect = options_.connectTimeout > 0 ? options_.connectTimeout : options_.silenceTimeout;

        mail_.OnMailInfo = [this](TObject*, SkrivoInfo info, const std::string& addinfo) { OnInfo(info, addinfo); };
        // What goes out is traced nowhere, and with --quiet no count is
        // shown: the component need not report them for every line it sends.
        TInfoSet wanted = TInfoSet::All().Without(skTraceOut);
        if (!progress_.ShowsBytes())
            wanted = wanted.Without(skAttachmentBytes).Without(skSendingMessage);
        mail_.MailInfoWanted = wanted;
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
        end_ = {};
        lastReply_ = {};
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
        switch (info) {
        case skTraceIn:
            lastReply_ = ClassifyReply(addinfo);
            // A server that ends a kept-open connection says 421, before
            // the next message begins or as its first reply.
            if (lastReply_.Closing() && (end_.accepted || (reused_ && !replied_)))
                closedWith_ = addinfo;
            // The single blank is the component's own: it restarts the
            // dialogue on a kept-open connection.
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
            end_.accepted = true;
            progress_.Accepted(accepted_);
            return;
        case skBadAddress:
            // Every line of a multi-line refusal raises this; warn once.
            if (warnedRecipients_.insert(addinfo).second)
                progress_.Warning(std::string(lastReply_.klass == '4' ? "recipient temporarily refused: "
                                                                      : "recipient refused: ") +
                                  Latin1ToUtf8(addinfo));
            // The refusal is the recipient's, not the send's.
            lastReply_ = {};
            return;
        case skBadAttachment:
            // The file went bad after the check; cancelling keeps the end
            // of data from going out.
            if (end_.badAttachment.empty()) {
                end_.badAttachment = addinfo;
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
        if (end_.failure)
            return;
        // For a reply that ended the send, it is the last line traced.
        end_.failure = MessageEnd::Failure{error, Latin1ToUtf8(addinfo), lastReply_};
        // Connected, it was a wait on the server that ran out.
        end_.timedOut = error == skErrTimeout && mail_.Connected;
    }

    void OnDone()
    {
        if (finished_)
            return;
        outcome_ = OutcomeOf(end_);
        const OutcomeRow& row = RowFor(outcome_);
        // The kept-open connection ended before this message's first reply:
        // the server never took it, so sending it again duplicates nothing.
        if (row.sendAgain && reused_ && !replied_ && !retried_ && !mail_.Connected) {
            retried_ = true;
            StartMessage();
            return;
        }
        if (row.status == kExitAccepted && started_ < options_.repeat) {
            // Delivered; the next message goes over a new connection if
            // this one failed.
            if (std::string text = LineFor(row); !text.empty())
                progress_.Warning(text);
            StartNext();
        } else {
            Finish();
        }
    }

    void Finish()
    {
        finished_ = true;
        ticker_.stop();
        QCoreApplication::exit(Report());
    }

    std::string LineFor(const OutcomeRow& row) const
    {
        std::string detail;
        switch (row.detail) {
        case Detail::None:
            break;
        case Detail::ErrorText:
            detail = end_.failure ? end_.failure->text : std::string();
            break;
        case Detail::File:
            detail = end_.badAttachment;
            break;
        }
        return std::string(row.before) + detail + std::string(row.after);
    }

    // Prints the outcome of the last message sent and returns the exit
    // status.
    int Report()
    {
        const OutcomeRow& row = RowFor(outcome_);
        const std::string text = LineFor(row);
        const int total = options_.repeat;
        if (row.status == kExitAccepted) {
            if (!text.empty())
                progress_.Warning(text);
            progress_.Result(total == 1 ? "message accepted by " + Server()
                                        : std::to_string(total) + " messages accepted by " + Server());
            return kExitAccepted;
        }
        progress_.Error(text);
        if (total > 1)
            progress_.Error(std::to_string(accepted_) + " of " + std::to_string(total) + " messages accepted");
        return row.status;
    }

    std::string Server() const
    {
        return options_.server + ":" + std::to_string(options_.port);
    }

    const Options& options_;
    Progress& progress_;
    Skrivo mail_;
    TStrings to_;
    TStrings cc_;
    TStrings bcc_;
    QTimer ticker_;
    int started_ = 0;
    int accepted_ = 0;
    MessageEnd end_;          // of the message being sent
    Outcome outcome_ = Outcome::EndedEarly; // of the last message that ended
    TReplyLine lastReply_;    // the last line from the server, classified
    bool reused_ = false;     // the message started over a kept-open connection
    bool replied_ = false;    // the server has answered for this message
    bool retried_ = false;    // this message already went again
    std::string closedWith_;  // a 421 line that ended the connection
    std::set<std::string> warnedRecipients_;
    bool finished_ = false;
};

} // namespace

int RunSends(const Options& options, const std::vector<std::string>& bodyLines, TAuthSettings auth,
             Progress& progress)
{
    SendRun run(options, bodyLines, progress);
    run.SetAuth(std::move(auth));
    return run.Exec();
}
