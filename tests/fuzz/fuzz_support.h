// What the fuzz targets share: the failure report, the Qt application the
// component's windows need, a folder for attachment files and the component
// with the state a target sets or reads.
#pragma once

#include "mail/Inetmail.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Prints the finding and aborts, which libFuzzer records as a crash with
// the input that caused it.
[[noreturn]] void FuzzFail(const char* file, int line, const std::string& what);
#define FUZZ_CHECK(cond, what)                                                                                 \
    do {                                                                                                       \
        if (!(cond))                                                                                           \
            FuzzFail(__FILE__, __LINE__, std::string("check failed: " #cond "\n") + (what));                   \
    } while (0)

// Once per process, before the first input: the Qt application and the
// temporary folder. Every target's LLVMFuzzerInitialize calls it.
void FuzzStartUp();
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
// A file path in the folder, for one name.
std::string FuzzFile(const std::string& name);
void WriteFuzzFile(const std::string& path, const std::string& bytes);

// Printable text of bytes, for the reports.
std::string Shown(const std::string& bytes, std::size_t max = 200);

class FuzzMail : public Skrivo {
public:
    FuzzMail() : Skrivo(nullptr)
    {
        // The fake peer stands in for the library: nothing is loaded.
        WinsockStarted = true;
    }
    using Skrivo::Aborted;
    using Skrivo::Busy;
    using Skrivo::WriteMessage;
    std::string& Boundary = Writer.Boundary;
    std::int32_t& QPLineLength = Writer.QPLineLength;
    // As inside the message: every byte through the data filter.
    void StartDataPhase() { Writer.SetInData(true); }
    bool WriteBase64Part(const TAttachmentInfo& p) { return Writer.WriteBase64Part(p); }
    bool WriteQuotedPrintablePart(const TAttachmentInfo& p) { return Writer.WriteQuotedPrintablePart(p); }
    bool WriteTextPart(const TAttachmentInfo& p) { return Writer.WriteTextPart(p); }
    bool WriteUUEncodedPart(const TAttachmentInfo& p) { return Writer.WriteUUEncodedPart(p); }
    void EncodeQuotedPrintable(const char* b, std::int32_t n) { Writer.EncodeQuotedPrintable(b, n); }
    void EncodeQuotedPrintableText(const char* b, std::size_t n) { Writer.EncodeQuotedPrintableText(b, n); }
    void EndQuotedPrintableText() { Writer.EndQuotedPrintableText(); }
    void StartQuotedPrintable() { Writer.StartQuotedPrintable(); }
};

// Connects the component to the fake peer (fake_peer.h), as a send would.
// False when no connection came about.
bool ConnectToPeer(Skrivo& mail);

// A small byte reader over a fuzz input: numbers from the front, then the rest.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Up to `n` bytes.
    std::string Bytes(std::size_t n)
    {
        const std::size_t take = n < size_ - at_ ? n : size_ - at_;
        std::string s(reinterpret_cast<const char*>(data_ + at_), take);
        at_ += take;
        return s;
    }
    std::string Rest() { return Bytes(size_ - at_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Split points that libFuzzer can steer: a small generator seeded from the input.
class SplitPoints {
public:
    SplitPoints(std::uint32_t seed, std::size_t maxChunk) : state_(seed * 2654435761u + 1), max_(maxChunk) {}
    // The next chunk length, 1 to maxChunk; 0 when the whole rest goes at once.
    std::size_t Next()
    {
        if (max_ == 0)
            return 0;
        state_ = state_ * 1103515245u + 12345u;
        return 1 + (state_ >> 8) % max_;
    }

private:
    std::uint32_t state_;
    std::size_t max_;
};
