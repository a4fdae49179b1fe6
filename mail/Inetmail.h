// Skrivo: sends one e-mail message at a time to one SMTP relay. It runs the
// SMTP dialogue itself, composes the MIME message itself, and reports
// progress and failures only through its events.
#pragma once

#include "mail/codes.h"
#include "mail/attachment_info.h"
#include "mail/auth_exchange.h"
#include "mail/auth_settings.h"
#include "mail/capabilities.h"
#include "mail/info_set.h"
#include "mail/message_sink.h"
#include "mail/message_writer.h"
#include "mail/nesting_guard.h"
#include "mail/no_dump.h"
#include "mail/recipient_walk.h"
#include "mail/reply_clock.h"
#include "mail/reply_line.h"
#include "mail/send_stage.h"
#include "mail/smtp_state.h"
#include "socket/velksock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr UINT WM_MAIL_DONE = WM_USER + 2;

enum class TMailAction { None = 0, Send_Mail = 1, Cancel_Skrivo = 2 };

// addinfo is the component's text; handlers get it read-only.
using TSkrivoInfoEvent = std::function<void(TObject* Sender, SkrivoInfo info, const std::string& addinfo)>;
using TSkrivoErrorEvent = std::function<void(TObject* Sender, SkrivoError error, const std::string& addinfo)>;

class Skrivo : public TVelkSocket, private TMessageSink {
public:
    explicit Skrivo(TComponent* AOwner);
    ~Skrivo() override;

    // Published properties, in their declared order. Plain fields where the
    // property is a plain field; accessor pairs where writing does more.
    const std::string& SMTP_Server() const { return RemoteServer; }
    void SetSMTP_Server(const std::string& value);
    std::string FROM_Name;
    std::string FROM_Address;
    std::string TO_Name;
    std::string TO_Address;
    std::string Subject;
    std::uint16_t SMTP_Port() const { return RemotePort; }
    void SetSMTP_Port(std::uint16_t value) { RemotePort = value; }
    TMailAction Action() const { return action_; }
    void SetAction(TMailAction value);
    TSkrivoInfoEvent OnMailInfo;
    // The infos OnMailInfo is called for: all of them, unless its owner
    // leaves out what it has no use for (a program that shows no trace
    // need not be called for every line sent).
    TInfoSet MailInfoWanted = TInfoSet::All();
    TSkrivoErrorEvent OnMailError;
    TStrings& MailText() { return mailText_; }
    void SetMailText(const TStrings& value) { mailText_.Assign(value); }
    TStrings& Listcc() { return listcc_; }
    void SetListcc(const TStrings& value) { listcc_.Assign(value); }
    TStrings& ListBcc() { return listBcc_; }
    void SetListBcc(const TStrings& value) { listBcc_.Assign(value); }
    TStrings& ListTo() { return listTo_; }
    void SetListTo(const TStrings& value) { listTo_.Assign(value); }
    TStrings& Attachments() { return attachments_; }
    void SetAttachments(const TStrings& value) { attachments_.Assign(value); }
    TStrings& Headers() { return headers_; }
    void SetHeaders(const TStrings& value) { headers_.Assign(value); }
    TSkrivoEvent OnFeedData;
    bool KeepConnectionOpen = false;
    bool GetWinsockStarted() const { return WinsockStarted; }
    void SetWinsockStarted(bool value);
    const std::string& Version() const { return versionText_; }
    void SetVersion(const std::string& value) { versionStore_ = value; }
    // The charset of the message's texts: "UTF-8" for a message whose texts
    // ISO-8859-1 cannot hold (mail/charset.h decides it).
    std::string Charset = "ISO-8859-1";
    // TimeoutConnect and TimeoutArp are the socket component's fields.
    TNotifyEvent OnDone;
    // Seconds the server may take over each wait of the dialogue; a wait's
    // limit is the lower of this and its own (RFC 5321 4.5.3.2). 0 waits
    // for ever.
    std::int32_t ReplyTimeout = 600;
    // EHLO instead of HELO even without TLS (Tls is the socket's field).
    bool ExtendedGreeting = false;
    // Who logs in after EHLO (and after STARTTLS); no User: no login.
    TAuthSettings Auth;

    // Public, not published.
    bool MessageAccepted = false;
    TAttachmentSlots AttachmentInfo;
    // What the server offered in its last reply to EHLO on this connection.
    TCapabilities Capabilities;

    // Address text.
    static void SplitAddress(const std::string& entry, std::string& address, std::string& name);
    // False for an address that cannot stand between "<" and ">" of a command.
    static bool IsSendableAddress(const std::string& address);

protected:
    // Primitives shared by the dialogue and the message writer.
    void DoMailInfo(SkrivoInfo info, const std::string& addinfo);
    void DoMailError(SkrivoError error, const std::string& addinfo);
    // At most kLineMax characters of the text, then CR LF: no command is
    // ever cut.
    void SendLine(const std::string& text);
    // Lines that already end in CR LF, hold no other CR or LF, do not begin
    // with "." and keep to the line limit (base64 lines): the socket gets the
    // caller's bytes when the data filter would leave them as they are.
    std::size_t SendEndedLines(const char* lines, std::size_t length, std::size_t count, TLineCount& progress);
    void SendString(const std::string& text);
    void SendBuffer(const char* bytes, std::int32_t length);
    std::string ReceiveText();
    bool CheckError();

    // The course of a send.
    void StartSend();
    void AbortSend();
    void MailDone(TMessage& Message);
    void HandleConnect(TObject* Sender);
    void HandleClose(TObject* Sender);
    void HandleTimeout(TObject* Sender);
    void HostResolved() override;

    // The SMTP dialogue.
    void HandleRead(TObject* Sender);
    void ProcessReply(const std::string& line);

    // SMTP dialogue state.
    TSmtpState SmtpState = TSmtpState::Greeting;
    std::string LineBuffer;
    bool InReply = false;
    // Send lifecycle.
    TSendStage Stage() const { return stage_; }
    // From the start of a send until its done message has been handled.
    bool Busy() const { return stage_ != TSendStage::Idle && stage_ != TSendStage::KeptOpen; }
    bool Aborted = false;
    // Nothing more goes out: the send was aborted, or it has ended and its
    // done message is on its way.
    bool Stopped() const override { return Aborted || stage_ == TSendStage::Ending; }
    std::string CurrentRecipient;
    TRecipientWalk Recipients;
    // Milliseconds in a second of ReplyTimeout and of the waits' own limits;
    // tests shorten it to run a time-out in a fraction of a second.
    std::int32_t ReplyTimeUnitMs = 1000;
    // Cuts received text into reply lines and processes each; what follows
    // the last line end waits in LineBuffer. HandleRead feeds it every receive.
    void TakeReplyText(const std::string& chunk);
    // The message after DATA; its writer keeps the state of one message.
    TMessageWriter Writer{*this};
    void WriteMessage();

private:
    // The start of a send: the first recipient, and the addresses checked.
    bool TakeAddresses();
    // A lookup of the server's name, or a connection to its address.
    void OpenConnection();
    // The dialogue of a kept-open connection starts again at Helo.
    void RestartDialogue();
    // A wait on the server ran out.
    void ReplyTimedOut();
    void StallTimedOut();
    // A wait's limit in milliseconds; 0 for none.
    std::int64_t WaitMs(std::int32_t stageLimit) const;
    void UnexpectedReply(const std::string& shown);
    // Every change of the dialogue state passes here; each starts the wait
    // for its reply.
    void SetState(TSmtpState next);
    // Every change of the send's stage passes here.
    void SetStage(TSendStage next);
    // One handler per state for a final reply that goes on with the dialogue.
    void GreetingReply();
    void HeloReply();
    void MailFromReply();
    void RecipientReply(const TReplyLine& reply, const std::string& line);
    // The RCPT TO of the next recipient; after the last one DATA, or QUIT
    // when the server refused every recipient.
    void NextRecipientOrData();
    void DataReply();
    void EndOfDataReply();
    void QuitReply();
    // The extended dialogue (extended_session.cpp).
    bool WantsEhlo() const;
    bool NeedsExtension() const;
    void SendEhlo();
    void EhloReply();
    void StartTlsReply();
    // Plain text where only the TLS handshake may come: the send ends.
    void StopInjected();
    // A negative final reply to EHLO or STARTTLS.
    void RefusedExtension(const std::string& line);
    void BeginTls();
    void HandleHandshake(TObject* Sender);
    // The login (AUTH), once per connection.
    bool WantsAuth() const { return !Auth.User.empty(); }
    void BeginAuth();
    void AuthReply(const std::string& line);
    void AuthStep(TAuthOutcome outcome);
    // A line of the login: the trace gets `shown`, the socket the line.
    void SendCredentialLine(std::string_view line, const std::string& shown);
    // MAIL FROM, every RCPT TO and DATA at once (RFC 2920).
    void SendPipelinedEnvelope();
    void PipelinedRecipientReply();
    // Every recipient refused: the error says whether later may help.
    void NoRecipientAccepted();
    // The message is larger than the server takes: the send ends.
    bool OverSizeLimit();
    void StopSend(SkrivoError error, const std::string& text);
    // Sends bytes through the data filter when it is on.
    void SendRaw(const char* bytes, std::size_t length, const char* tail, std::size_t tailLength);
    // Hands bytes to the socket as they are, pumping messages meanwhile.
    void SendLoop(const char* bytes, std::size_t length);
    // A line the data filter leaves as it is, after its trace.
    void SendCleanLine(const char* line, std::size_t length);
    // Where a trace's text is put together: the kept text, or `fresh`.
    std::string& TraceText(std::string& fresh);
    // The message writer's sink.
    void Line(const std::string& text) override { SendLine(text); }
    std::size_t EndedLines(const char* lines, std::size_t length, std::size_t count, TLineCount& progress) override
    {
        return SendEndedLines(lines, length, count, progress);
    }
    void Text(const std::string& text) override { SendString(text); }
    void Buffer(const char* bytes, std::int32_t length) override { SendBuffer(bytes, length); }
    bool InfoWanted(SkrivoInfo info) const override { return OnMailInfo && MailInfoWanted.Has(info); }
    void Info(SkrivoInfo info, const std::string& addinfo) override { DoMailInfo(info, addinfo); }

    TMailAction action_ = TMailAction::None;
    TStrings mailText_;
    TStrings listcc_;
    TStrings listBcc_;
    TStrings listTo_;
    TStrings attachments_;
    TStrings headers_;
    std::string versionText_;
    std::string versionStore_;
    std::string sendScratch_;
    std::string traceScratch_;
    // Bytes the send loops took since they last pumped the messages.
    std::size_t unpumped_ = 0;
    TSendStage stage_ = TSendStage::Idle;
    TNestingGuard nesting_{[this] { PostMessage(WindowHandle, WM_MAIL_DONE, 0, 0); }};
    TReplyClock replyClock_{[this] { ReplyTimedOut(); }};
    TReplyMeter replyMeter_;
    // The recipients of a pipelined envelope in the order sent, and the
    // next whose reply is due.
    std::vector<std::string> pipelined_;
    std::size_t pipelineNext_ = 0;
    bool pipelining_ = false;
    TAuthExchange auth_;
    bool loggedIn_ = false;
    // From the fetch of the secret until the login has ended.
    std::optional<TNoDumpScope> noDump_;
    // The reply line being processed has more received bytes behind it.
    bool bytesBehindLine_ = false;
    // Enters Ending and posts WM_MAIL_DONE, unless the send is ending already.
    void PostDone();
};
