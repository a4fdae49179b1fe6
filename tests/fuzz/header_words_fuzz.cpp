// Recipient entries and header words round-tripped: SplitAddress against the
// entry it was given, EncodeWord and EncodeHeaderLine through a decoder of
// encoded words. The input is the text itself.
#include "decoders.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kValueMax = 999;

void CheckSplitAddress(const std::string& entry)
{
    std::string address = "stale", name = "stale";
    Skrivo::SplitAddress(entry, address, name);
    const std::size_t bar = entry.find('|');
    if (bar == std::string::npos) {
        FUZZ_CHECK(address == entry && name.empty(), "entry " + Shown(entry));
        return;
    }
    // address "|" name is the entry again, up to the name's limit.
    FUZZ_CHECK(address.find('|') == std::string::npos, "entry " + Shown(entry));
    FUZZ_CHECK(address + "|" + name == entry.substr(0, bar + 1 + kValueMax),
               "entry " + Shown(entry) + "\naddress " + Shown(address) + "\nname " + Shown(name));

    // The other way round: an entry built as the send start builds it.
    std::string a2, n2;
    std::string cleanAddress = entry.substr(0, bar);
    std::string shortName = entry.substr(bar + 1, kValueMax);
    Skrivo::SplitAddress(cleanAddress + "|" + shortName, a2, n2);
    FUZZ_CHECK(a2 == cleanAddress && n2 == shortName, "entry " + Shown(entry));
}

bool HasHighBytes(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 127)
            return true;
    return false;
}

void CheckEncodeWord(const std::string& text)
{
    const std::string word = Skrivo::EncodeWord(text);
    if (!HasHighBytes(text)) {
        FUZZ_CHECK(word == text, "text " + Shown(text) + "\nword " + Shown(word));
        return;
    }
    // 8-bit text: nothing of it may stand outside an encoded word.
    FUZZ_CHECK(word.rfind("=?ISO-8859-1?Q?", 0) == 0, "word " + Shown(word));
    std::string decoded, why;
    FUZZ_CHECK(fuzzdec::HeaderValue(word, decoded, why), why + "\ntext " + Shown(text) + "\nword " + Shown(word));
    FUZZ_CHECK(decoded == text, "text " + Shown(text) + "\nword " + Shown(word) + "\ndecoded " + Shown(decoded));
    FUZZ_CHECK(!HasHighBytes(word), "word " + Shown(word));
}

void CheckEncodeHeaderLine(const std::string& line)
{
    const std::string out = Skrivo::EncodeHeaderLine(line);
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) {
        FUZZ_CHECK(out == line, "line " + Shown(line) + "\nout " + Shown(out));
        return;
    }
    const std::string prefix = line.substr(0, colon + 2);
    const std::string value = line.substr(colon + 2, kValueMax);
    FUZZ_CHECK(out.compare(0, prefix.size(), prefix) == 0, "line " + Shown(line) + "\nout " + Shown(out));
    // The line gains two blanks after its value.
    FUZZ_CHECK(out.size() >= prefix.size() + 2 && out.compare(out.size() - 2, 2, "  ") == 0,
               "line " + Shown(line) + "\nout " + Shown(out));
    const std::string encoded = out.substr(prefix.size(), out.size() - prefix.size() - 2);
    if (!HasHighBytes(value)) {
        FUZZ_CHECK(encoded == value, "line " + Shown(line) + "\nout " + Shown(out));
        return;
    }
    std::string decoded, why;
    FUZZ_CHECK(fuzzdec::HeaderValue(encoded, decoded, why), why + "\nline " + Shown(line) + "\nout " + Shown(out));
    FUZZ_CHECK(decoded == value, "line " + Shown(line) + "\nout " + Shown(out) + "\ndecoded " + Shown(decoded));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzStartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckSplitAddress(text);
    CheckEncodeWord(text);
    CheckEncodeHeaderLine(text);
    CheckEncodeHeaderLine("Subject: " + text);
    return 0;
}
