#include "cli/options.h"

#include "cli/latin1.h"
#include "mail/Inetmail.h"

#include <charconv>
#include <limits>

namespace {

constexpr int kMaxSeconds = 1000000;

struct Encoding {
    const char* name;
    TAttachmentEncoding code;
};
constexpr Encoding kEncodings[] = {
    {"auto", aeAuto},
    {"base64", aeBase64},
    {"quoted-printable", aeQuotedPrintable},
    {"text", aeText},
    {"uuencode", aeUUEncode},
};

bool ParseInt(const std::string& text, long min, long max, long& value)
{
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end && !text.empty() && value >= min && value <= max;
}

bool HasControl(const std::string& text)
{
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return true;
    }
    return false;
}

// A header field name: printable ASCII without blanks or colons.
bool IsFieldName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (c <= ' ' || c > '~' || c == ':')
            return false;
    return true;
}

class Parser {
public:
    explicit Parser(const std::vector<std::string>& args) : args_(args) {}

    ParseResult Run()
    {
        while (i_ < args_.size() && result_.error.empty()) {
            const std::string& arg = args_[i_++];
            if (arg == "--help" || arg == "-h")
                return Outcome(ParseResult::Help);
            if (arg == "--version")
                return Outcome(ParseResult::Version);
            if (arg == "--store-secret")
                return StoreSecret();
            Option(arg);
        }
        if (result_.error.empty())
            CheckComplete();
        if (!result_.error.empty())
            result_.outcome = ParseResult::Usage;
        return result_;
    }

private:
    ParseResult Outcome(ParseResult::Outcome o)
    {
        ParseResult r;
        r.outcome = o;
        return r;
    }

    // It stands alone: nothing is sent.
    ParseResult StoreSecret()
    {
        ParseResult r = Outcome(ParseResult::StoreSecret);
        if (args_.size() != 2 || i_ != 1 || args_[1].empty()) {
            r.outcome = ParseResult::Usage;
            r.error = "--store-secret ACCOUNT takes no other options";
        } else {
            r.account = args_[1];
        }
        return r;
    }

    void Fail(std::string text)
    {
        if (result_.error.empty())
            result_.error = std::move(text);
    }

    void Option(const std::string& arg)
    {
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            Fail("unexpected argument '" + arg + "'");
            return;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        Options& o = result_.options;
        if (name == "--quiet") {
            if (inlineValue)
                Fail("--quiet takes no value");
            o.quiet = true;
            return;
        }
        bool known = false;
        for (const char* n : {"--server", "--port", "--from", "--from-name", "--to", "--cc", "--bcc",
                              "--subject", "--body", "--attach", "--header", "--repeat", "--lookup-timeout",
                              "--connect-timeout", "--silence-timeout"})
            known = known || name == n;
        if (!known) {
            Fail("unknown option " + name);
            return;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i_ < args_.size()) {
            value = args_[i_++];
        } else {
            Fail(name + " needs a value");
            return;
        }

        if (name == "--server") {
            if (Text(name, value, o.server) && (o.server.empty() || HasControl(o.server)))
                Fail("--server: not a host name or address: '" + value + "'");
        } else if (name == "--port") {
            o.port = static_cast<std::uint16_t>(Number(name, value, 1, 65535));
        } else if (name == "--from") {
            if (Text(name, value, o.from) && (o.from.empty() || !Skrivo::IsSendableAddress(o.from)))
                Fail("--from: not an address: '" + value + "'");
        } else if (name == "--from-name") {
            Text(name, value, o.fromName);
        } else if (name == "--to") {
            Recipient(name, value, o.to);
        } else if (name == "--cc") {
            Recipient(name, value, o.cc);
        } else if (name == "--bcc") {
            Recipient(name, value, o.bcc);
        } else if (name == "--subject") {
            Text(name, value, o.subject);
        } else if (name == "--body") {
            if (value.empty())
                Fail("--body needs a file name ('-' for standard input)");
            o.bodyPath = value;
        } else if (name == "--attach") {
            AttachmentOption a = ParseAttachment(value);
            if (a.path.empty())
                Fail("--attach needs a file name");
            // The component has this many record slots.
            else if (static_cast<int>(o.attachments.size()) == kAttachmentSlots)
                Fail("--attach: at most " + std::to_string(kAttachmentSlots) + " attachments");
            o.attachments.push_back(a);
        } else if (name == "--header") {
            std::string line;
            if (!Text(name, value, line))
                return;
            auto colon = line.find(':');
            if (colon == std::string::npos || !IsFieldName(line.substr(0, colon)))
                Fail("--header: expected 'Name: value', got '" + value + "'");
            o.headers.push_back(line);
        } else if (name == "--repeat") {
            o.repeat = static_cast<int>(Number(name, value, 1, std::numeric_limits<int>::max()));
        } else if (name == "--lookup-timeout") {
            o.lookupTimeout = static_cast<int>(Number(name, value, 0, kMaxSeconds));
        } else if (name == "--connect-timeout") {
            o.connectTimeout = static_cast<int>(Number(name, value, 0, kMaxSeconds));
        } else if (name == "--silence-timeout") {
            o.silenceTimeout = static_cast<int>(Number(name, value, 0, kMaxSeconds));
        }
    }

    bool Text(const std::string& name, const std::string& value, std::string& out)
    {
        ConversionError e;
        if (Utf8ToLatin1(value, out, e))
            return true;
        Fail(name + ": " + Describe(e));
        return false;
    }

    long Number(const std::string& name, const std::string& value, long min, long max)
    {
        long n = 0;
        if (!ParseInt(value, min, max, n))
            Fail(name + ": expected a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                 ", got '" + value + "'");
        return n;
    }

    void Recipient(const std::string& name, const std::string& value, std::vector<std::string>& list)
    {
        std::string entry;
        if (!Text(name, value, entry))
            return;
        // The component takes the address up to the first "|".
        std::string address = entry.substr(0, entry.find('|'));
        if (address.empty() || !Skrivo::IsSendableAddress(address)) {
            Fail(name + ": not an address: '" + value + "'");
            return;
        }
        list.push_back(entry);
    }

    void CheckComplete()
    {
        const Options& o = result_.options;
        if (o.server.empty())
            Fail("--server is required");
        else if (o.from.empty())
            Fail("--from is required");
        else if (o.to.empty() && o.cc.empty() && o.bcc.empty())
            Fail("at least one --to, --cc or --bcc is required");
    }

    const std::vector<std::string>& args_;
    std::size_t i_ = 0;
    ParseResult result_;
};

} // namespace

AttachmentOption ParseAttachment(const std::string& text)
{
    if (auto colon = text.rfind(':'); colon != std::string::npos) {
        std::string suffix = text.substr(colon + 1);
        for (const Encoding& e : kEncodings)
            if (suffix == e.name)
                return {text.substr(0, colon), e.code};
    }
    return {text, aeBase64};
}

ParseResult ParseOptions(const std::vector<std::string>& args)
{
    return Parser(args).Run();
}

std::string HelpText()
{
    return R"(Usage: skrivo-send --server HOST --from ADDR --to ENTRY [options]

Sends one e-mail message through an SMTP relay (no authentication, no TLS).

  --server HOST          the relay: a host name or a dotted IPv4 address
  --port N               its TCP port (default 25)
  --from ADDR            the sender's address
  --from-name NAME       the sender's display name
  --to ENTRY             a recipient; ENTRY is ADDR or 'ADDR|Display Name'
  --cc ENTRY             a copy recipient
  --bcc ENTRY            a blind-copy recipient (named in no header)
                         (--to, --cc and --bcc may be repeated; at least one)
  --subject TEXT         the subject
  --body FILE            the text of the message; '-' reads standard input
  --attach FILE[:ENC]    attach a file; ENC is auto, base64 (default),
                         quoted-printable, text or uuencode (repeatable)
  --header 'Name: value' an extra header line (repeatable)
  --repeat N             send the message N times over one connection (a new
                         one when the server ends it between messages)
  --lookup-timeout S     seconds allowed for the host-name lookup (0 = no limit)
  --connect-timeout S    seconds allowed for connecting (0 = no limit)
  --silence-timeout S    give up when nothing happens for S seconds
                         (default 300; 0 = never)
  --quiet                no progress and no result line; errors and
                         warnings are still shown
  --store-secret ACCOUNT read a secret from the terminal (not shown) or from
                         standard input and keep it in the desktop's Secret
                         Service for ACCOUNT of the accounts file; sends nothing
  --help                 show this text
  --version              show the version

Texts and the body are read as UTF-8 and sent as ISO-8859-1; a character
that ISO-8859-1 cannot hold is refused. Attachments are sent as they are.

Attachments must be regular files. The body is read whole before anything
is sent, up to 64 MiB; send larger texts with --attach.

Exit status: 0 the server accepted every message; 1 the server refused;
2 bad usage or an unreadable file (nothing sent); 3 network failure or
time-out; 4 a temporary refusal (a 4xx reply): try again later.
)";
}
