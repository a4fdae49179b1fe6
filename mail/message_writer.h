// The message after DATA: header block, multipart frame, fed data, body and
// one part per attachment. The writer keeps the state of one message and
// sends through a sink; while it writes, every byte the sink sends passes
// its data filter.
#pragma once

#include "mail/attachment_info.h"
#include "mail/data_filter.h"
#include "mail/encoding_steps.h"
#include "mail/message_sink.h"
#include "platform/classes.h"

#include <cstdint>
#include <functional>
#include <string>

using TSkrivoEvent = std::function<void(TObject* Sender, std::string& data)>;

class TFileReader;

// The component's message, read where each step comes: a feed handler may
// change it meanwhile.
struct TMessageContent {
    const std::string& FromName;
    const std::string& FromAddress;
    const std::string& Subject;
    const TStrings& To;
    const TStrings& Cc;
    const TStrings& Headers;
    const TStrings& Text;
    const TStrings& Attachments;
    TAttachmentSlots& Slots;
    // Of the texts: ISO-8859-1 or UTF-8.
    const std::string& Charset;
    const TSkrivoEvent& Feed;
    TObject* Sender;
    // Asked once per writer, for the first Message-ID it makes.
    std::function<std::string()> LocalHost;
};

class TMessageWriter {
public:
    explicit TMessageWriter(TMessageSink& sink) : sink_(sink) {}
    TMessageWriter(const TMessageWriter&) = delete;
    TMessageWriter& operator=(const TMessageWriter&) = delete;

    void WriteMessage(const TMessageContent& message);

    // The filter of the data phase, while it is on; null otherwise.
    TDataFilter* ActiveFilter() { return inData_ ? &filter_ : nullptr; }
    // Whether the last byte written ended a line.
    bool AtLineStart() const { return filter_.AtLineStart(); }

    static TAttachmentEncoding DetectEncoding(const std::string& path);

    // Each writer sends the file of the record's Path as one part and returns
    // false when the file cannot be opened or read. Name and Description may
    // be empty; ContentType and Disposition are filled in by WriteMessage.
    bool WriteBase64Part(const TAttachmentInfo& part);
    bool WriteQuotedPrintablePart(const TAttachmentInfo& part);
    bool WriteTextPart(const TAttachmentInfo& part);
    bool WriteUUEncodedPart(const TAttachmentInfo& part);
    // The binary form: every line end escaped, for parts that are not text.
    void EncodeQuotedPrintable(const char* bytes, std::int32_t count);
    // The text form: CR LF stays a line break. What the last bytes leave
    // undecided goes out with EndQuotedPrintableText.
    void EncodeQuotedPrintableText(const char* bytes, std::size_t count);
    void EndQuotedPrintableText();
    // Both forms start a new line.
    void StartQuotedPrintable()
    {
        QPLineLength = 0;
        qpText_ = {};
    }
    void UUEncodeBlock(const char* bytes, std::int32_t count);

    // State of one message.
    std::string Boundary;
    std::string FeedBuffer;
    bool Feeding = false;
    bool BodyQuotedPrintable = false;
    std::int32_t QPLineLength = 0;

    // The data phase by hand, for a writer driven part by part.
    void SetInData(bool on)
    {
        inData_ = on;
        filter_.Reset();
    }
    bool InData() const { return inData_; }

private:
    // What sets one writer's part header apart from the others'.
    struct TPartKind {
        const char* transferEncoding; // the whole header line; empty for none
        bool uuNames;                 // named as a .uue file of octets
    };
    // The prologue every part writer shares: the part's name event, its file
    // opened, its boundary and header lines. False when the file cannot be
    // opened.
    bool BeginPart(const TAttachmentInfo& part, const TPartKind& kind, TFileReader& file);
    bool WriteHeaderBlock(const TMessageContent& message);
    void WriteTextPartHeader();
    void WriteFedData(const TMessageContent& message);
    bool WriteBody(const TMessageContent& message);
    void WriteParts(const TMessageContent& message);
    bool WriteEntry(const TMessageContent& message, int i);
    // A boundary line starts a line of its own, whatever was sent before it.
    void SendBoundaryLine(const std::string& line);

    TMessageSink& sink_;
    TDataFilter filter_;
    bool inData_ = false;
    mailenc::TQpTextState qpText_;
    bool textPartOpen_ = false; // the text part's header has gone out
    bool bodyEightBit_ = false; // the body text holds 8-bit bytes
    std::string charset_ = "ISO-8859-1"; // of this message's texts; a part written alone: Latin-1
    std::string messageIdHost_; // the right-hand side of Message-IDs, once known
};
