// What the mail tests share: a seam below SendBuf that captures the exact
// bytes put on the wire, a component whose protected state a test may set,
// a recorder of info events and a temporary folder for attachment files.
#pragma once

#include "wire_text.h"

#include "mail/Inetmail.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Replaces the send, WSAGetLastError and gethostname entries of the
// process-wide table while it lives.
class WireSeam {
public:
    WireSeam();
    ~WireSeam();
    WireSeam(const WireSeam&) = delete;
    WireSeam& operator=(const WireSeam&) = delete;

    // Everything the seam has taken, in order.
    static std::string& Wire();
    // At most this many bytes per call (0: all).
    static void SetMaxPerCall(int bytes);
    // Every n-th call takes nothing and reports would-block (0: never).
    static void SetWouldBlockEvery(int n);
    static int Calls();
    // What gethostname answers; empty makes it fail.
    static void SetHostName(const std::string& name);

private:
    std::array<FARPROC, kWinsockEntryCount> saved_;
};

// The component with its writer's state and steps in reach of a test.
class TestMail : public Skrivo {
public:
    TestMail() : Skrivo(nullptr) {}
    using Skrivo::Aborted;
    using Skrivo::CheckError;
    using Skrivo::ProcessReply;
    using Skrivo::SendLine;
    using Skrivo::SmtpState;
    using Skrivo::WriteMessage;
    std::string& Boundary = Writer.Boundary;
    bool& BodyQuotedPrintable = Writer.BodyQuotedPrintable;
    std::int32_t& QPLineLength = Writer.QPLineLength;
    bool InData() const { return Writer.InData(); }
    bool WriteBase64Part(const TAttachmentInfo& p) { return Writer.WriteBase64Part(p); }
    bool WriteQuotedPrintablePart(const TAttachmentInfo& p) { return Writer.WriteQuotedPrintablePart(p); }
    bool WriteTextPart(const TAttachmentInfo& p) { return Writer.WriteTextPart(p); }
    bool WriteUUEncodedPart(const TAttachmentInfo& p) { return Writer.WriteUUEncodedPart(p); }
    void EncodeQuotedPrintable(const char* b, std::int32_t n) { Writer.EncodeQuotedPrintable(b, n); }
    void UUEncodeBlock(const char* b, std::int32_t n) { Writer.UUEncodeBlock(b, n); }
    void StartQuotedPrintable() { Writer.StartQuotedPrintable(); }
    void EncodeQuotedPrintableText(const char* b, std::size_t n) { Writer.EncodeQuotedPrintableText(b, n); }
    void EndQuotedPrintableText() { Writer.EndQuotedPrintableText(); }
};

struct InfoEvent {
    SkrivoInfo info;
    std::string text;
    bool operator==(const InfoEvent&) const = default;
};
void PrintTo(const InfoEvent& e, std::ostream* os);

class MailTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file in the test's folder and returns its path.
    std::string WriteFile(const std::string& name, const std::string& bytes);
    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
    // The info events except skTraceOut, in order.
    const std::vector<InfoEvent>& Events() const { return events_; }
    std::vector<std::string> EventTexts(SkrivoInfo info) const;
    // Called for every info event after it was recorded.
    std::function<void(SkrivoInfo, const std::string&)> onInfo;

    std::string& Wire() { return WireSeam::Wire(); }

    WireSeam seam_;
    TestMail mail_;

private:
    std::filesystem::path dir_;
    std::vector<InfoEvent> events_;
};

// Bytes 0..255 repeated up to `size`, mixed so that every line differs.
std::string BinaryBytes(std::size_t size, unsigned seed = 1);
