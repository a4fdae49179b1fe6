// The body's quoted-printable round-tripped. First the encoders alone, the
// binary form and the text form: the input encoded in blocks split at
// fuzzed points must equal the input encoded at once, and decode to the
// input exactly (the strict decoder also refuses white space at a line end
// and lines past 76). Then the whole message without attachments: the body
// is read back from what the server stores; quoted-printable (always for
// 8-bit text) must decode to the body text exactly; text sent as it is comes
// back with every line end (CR LF, lone CR, lone LF) as CR LF and nothing
// after it. Every line on the wire keeps to SMTP's 998 characters.
//
// Input: byte 0 the split seed, byte 1 the longest block (0: one block),
// then the text; its lines (cut at LF) are the message's text lines.
#include "decoders.h"
#include "fake_peer.h"
#include "fuzz_support.h"

namespace {

bool HasHighBytes(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 127)
            return true;
    return false;
}

std::string LineEndsAsCrLf(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

void CheckEncoder(const std::string& text, std::uint8_t seed, std::size_t maxBlock, bool textForm)
{
    FuzzMail mail;
    FUZZ_CHECK(ConnectToPeer(mail), "no connection");
    auto encode = [&](std::size_t at, std::size_t n) {
        if (textForm)
            mail.EncodeQuotedPrintableText(text.data() + at, n);
        else
            mail.EncodeQuotedPrintable(text.data() + at, static_cast<std::int32_t>(n));
    };
    SplitPoints split(seed, maxBlock);
    mail.StartQuotedPrintable();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t n = split.Next();
        if (n == 0 || n > text.size() - at)
            n = text.size() - at;
        encode(at, n);
        at += n;
    }
    if (textForm)
        mail.EndQuotedPrintableText();
    const std::string inBlocks = FakePeer::TakeSent();
    mail.StartQuotedPrintable();
    encode(0, text.size());
    if (textForm)
        mail.EndQuotedPrintableText();
    const std::string atOnce = FakePeer::TakeSent();
    FUZZ_CHECK(inBlocks == atOnce, "text " + Shown(text) + "\nin blocks " + Shown(inBlocks) + "\nat once " +
                                       Shown(atOnce));
    std::string decoded, why;
    FUZZ_CHECK(fuzzdec::QuotedPrintable(atOnce, decoded, why), why + "\ntext " + Shown(text) + "\nencoded " +
                                                                    Shown(atOnce));
    FUZZ_CHECK(decoded == text, "text " + Shown(text) + "\nencoded " + Shown(atOnce) + "\ndecoded " + Shown(decoded));
}

void CheckMessageBody(const std::string& input)
{
    FuzzMail mail;
    FUZZ_CHECK(ConnectToPeer(mail), "no connection");
    mail.FROM_Address = "from@example.test";
    for (std::size_t start = 0; start < input.size();) {
        std::size_t lf = input.find('\n', start);
        if (lf == std::string::npos)
            lf = input.size();
        mail.MailText().Add(input.substr(start, lf - start));
        start = lf + 1;
    }
    const std::string text = mail.MailText().Text();
    mail.WriteMessage();
    FUZZ_CHECK(!mail.Aborted, "aborted");
    const std::string wire = FakePeer::TakeSent();
    // SMTP's limit holds on the wire, the doubled dots included.
    for (const std::string& l : WireLines(wire))
        FUZZ_CHECK(l.size() <= 998, "a line of " + std::to_string(l.size()) + " on the wire\ntext " + Shown(text));
    const std::string stored = Unstuff(wire);
    const std::string context = "text " + Shown(text) + "\nstored " + Shown(stored, 800);

    const std::size_t headerEnd = stored.find("\r\n\r\n");
    FUZZ_CHECK(headerEnd != std::string::npos, context);
    const std::string header = stored.substr(0, headerEnd + 2);
    const std::string body = stored.substr(headerEnd + 4);
    const bool qp = header.find("\r\nContent-Transfer-Encoding: quoted-printable\r\n") != std::string::npos;
    // 8-bit text always goes quoted-printable; 7-bit text may, where its
    // lines would not pass as they are.
    FUZZ_CHECK(qp || !HasHighBytes(text), context);
    if (mail.MailText().Count() == 0) {
        FUZZ_CHECK(body.empty(), context);
        return;
    }
    FUZZ_CHECK(body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0, context);
    if (qp) {
        std::string decoded, why;
        FUZZ_CHECK(fuzzdec::QuotedPrintable(body, decoded, why), why + "\n" + context);
        FUZZ_CHECK(decoded == text, "decoded " + Shown(decoded) + "\n" + context);
    } else {
        FUZZ_CHECK(body == LineEndsAsCrLf(text), context);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InputReader in(data, size);
    const std::uint8_t seed = in.Byte();
    const std::size_t maxBlock = in.Byte();
    const std::string text = in.Rest();
    FakePeer peer;
    CheckEncoder(text, seed, maxBlock, false);
    CheckEncoder(text, seed, maxBlock, true);
    CheckMessageBody(text);
    return 0;
}
