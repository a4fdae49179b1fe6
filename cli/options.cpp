/*
 * Turns the command's arguments into a ParseResult, and holds the help text and the syntax of
 * --attach values. ParseOptions runs a Parser over the arguments from left to right; each option
 * is looked up in a table, whose row says whether a value follows and calls back into the parser
 * to check and store it. The first error, or a stopping option such as --help, ends the reading. A
 * command line read to its end without either is then checked for what is missing or
 * contradictory. Files named on it are not opened here, so their paths come out unproved.
 */
#include "cli/options.h"

#include "cli/media_type.h"
#include "cli/recipients.h"
#include "cli/text_class.h"
#include "mail/latin1.h"
#include "mail/Inetmail.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

namespace {

// Upper bound of the three time-out options, about eleven and a half days. It fits an int, so
// their casts from long lose nothing.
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

// Compares exactly, case included. Null means "not an encoding", which ParseAttachment takes as a
// sign that the text belongs to the path.
const Encoding* EncodingNamed(const std::string& name)
{
    for (const Encoding& e : kEncodings)
        if (name == e.name)
            return &e;
    return nullptr;
}

struct TlsModeName {
    const char* name;
    TTlsMode mode;
};
// The --tls handler searches these rows, but its error message and the help text spell the names
// out by hand, so a new row needs both changed.
constexpr TlsModeName kTlsModes[] = {
    {"none", TTlsMode::None},
    {"starttls", TTlsMode::StartTls},
    {"implicit", TTlsMode::Implicit},
};

// "sha256/" and the base64 of a 32-byte digest.
bool IsPin(const std::string& text)
{
    // A 32-byte digest makes 11 base64 groups, so 44 characters: 43 from the alphabet and one "="
    // of padding. With the 7 of the prefix a pin is 51 characters long.
    constexpr std::string_view kPrefix = "sha256/";
    if (text.size() != kPrefix.size() + 44 || text.rfind(kPrefix, 0) != 0 || text.back() != '=')
        return false;
    // Stops before the last character, already known to be "=". A "=" any earlier is refused, and
    // so are the "-" and "_" of the URL-safe alphabet.
    for (std::size_t i = kPrefix.size(); i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/')
            return false;
    }
    return true;
}

bool ParseInt(const std::string& text, long min, long max, long& value)
{
    const char* end = text.data() + text.size();
    // from_chars takes no leading blank or "+", and reports overflow through ec. It stops at the
    // first character that does not fit, so "25x" is caught only by comparing p with end.
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end && !text.empty() && value >= min && value <= max;
}

// A header field name: printable ASCII without blanks or colons.
bool IsFieldName(const std::string& name)
{
    if (name.empty())
        return false;
    // A byte above 0x7F fails whether char is signed or not: it is either negative, and so below
    // the blank, or greater than "~".
    for (char c : name)
        if (c <= ' ' || c > '~' || c == ':')
            return false;
    return true;
}

// Declared early because a table row points to a function taking a Parser, while the Parser's own
// members look rows up in that table.
class Parser;

// One option: its name (and a short one), whether a value follows it, and
// what the value does. `name` is the option as written, for messages.
struct OptionRow {
    const char* name;
    // Null when the option has no short form; FindOption tests for that before comparing.
    const char* shortName;
    bool takesValue;
    // `value` is empty for an option that takes none. `name` comes without any "=value" part. A
    // handler reports a bad value through Fail and may still store it, since the outcome is then
    // Usage.
    void (*handle)(Parser& p, Options& o, const std::string& name, const std::string& value);
};

// Serves one command line only: Run moves the position forward and never resets it. The arguments
// are held by reference and must outlive the parser.
class Parser {
public:
    explicit Parser(const std::vector<std::string>& args) : args_(args) {}

    ParseResult Run();

    // For the option table.
    void Fail(std::string text)
    {
        // Keeps the first reason. An empty error stands for "no error" throughout the parser, so
        // the text passed in must not be empty.
        if (result_.error.empty())
            result_.error = std::move(text);
    }

    // Takes effect when the current handler returns: Run then reads no further and skips the check
    // for completeness.
    void Stop(ParseResult::Outcome o) { stop_ = o; }

    // --store-secret stands alone: nothing is sent.
    void StoreSecret(const std::string& name, const std::string& account)
    {
        // Both "--store-secret work" and "--store-secret=work" pass, as each uses up the whole
        // command line. Another option before or after it leaves alone_ false.
        if (!alone_ || account.empty()) {
            Fail(name + " ACCOUNT takes no other options");
            return;
        }
        account_ = account;
        Stop(ParseResult::StoreSecret);
    }

    // Copies the value even when it is not valid UTF-8. A false return means that the failure is
    // already recorded, so callers test it only to skip further checks.
    bool Text(const std::string& name, const std::string& value, std::string& out)
    {
        ConversionError e;
        out = value;
        if (CheckUtf8(value, e))
            return true;
        Fail(name + ": " + Describe(e));
        return false;
    }

    // After a failure the number returned has no meaning: it may be 0 or a value outside the
    // range. Callers can store it all the same, because the recorded error turns the outcome into
    // Usage.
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
        // One value may name several recipients. Entries before a bad one stay in the list, which
        // does no harm as the error ends the parse.
        const std::vector<std::string> pieces = SplitEntries(value);
        if (pieces.empty())
            Fail(name + ": not an address: '" + value + "'");
        for (const std::string& piece : pieces) {
            std::string text;
            std::string entry;
            if (!Text(name, piece, text))
                return;
            if (!ListEntry(text, entry)) {
                // Quotes just the faulty entry when there are several, so that the user can find
                // it in a long list.
                Fail(name + ": not an address: '" + (pieces.size() == 1 ? value : piece) + "'");
                return;
            }
            // Stores what ListEntry made of the piece, not the text as typed.
            list.push_back(entry);
        }
    }

private:
    void Option(const std::string& arg);

    void CheckComplete()
    {
        // Runs after the last argument because options may come in any order: "--insecure --port
        // 587" is valid, though TLS is known only once the port has been read.
        const Options& o = result_.options;
        // An account may give the server; the sender is checked once the
        // account matched by the server, if any, has been read.
        if (o.server.empty() && o.account.empty())
            Fail("--server is required");
        else if (o.to.empty() && o.cc.empty() && o.bcc.empty())
            Fail("at least one --to, --cc or --bcc is required");
        // Settings of a TLS that will not run would only mislead.
        else if (TlsModeOf(o) == TTlsMode::None && (!o.tlsTrustFile.empty() || !o.tlsPin.empty() || o.insecure))
            Fail("--tls-trust-file, --tls-pin and --insecure need TLS (--tls, or port 465 or 587)");
    }

    const std::vector<std::string>& args_;
    // Index of the next argument to read. While an option is handled it already points past it,
    // and past its value if that was a separate argument.
    std::size_t i_ = 0;
    // A non-empty error in it marks the parse as failed; Run sets the outcome from that at the
    // end.
    ParseResult result_;
    std::optional<ParseResult::Outcome> stop_; // --help or --version: the rest is not read
    bool alone_ = false; // the option being read is the whole command line
    // Kept apart from result_ because Run builds a fresh result after a stop and copies the name
    // into it.
    std::string account_;
};

// FindOption returns the first match, so names must be unique. A repeated option replaces its
// earlier value, except where the handler appends to a list (recipients, attachments, headers).
// The lambdas capture nothing, which lets them convert to plain function pointers in a constexpr
// table. A new row needs its own lines in HelpText.
constexpr OptionRow kOptions[] = {
    {"--help", "-h", false, [](Parser& p, Options&, const std::string&, const std::string&) {
         p.Stop(ParseResult::Help);
     }},
    {"--version", nullptr, false, [](Parser& p, Options&, const std::string&, const std::string&) {
         p.Stop(ParseResult::Version);
     }},
    {"--server", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         // The resolver takes ASCII names only.
         if (p.Text(name, value, o.server) &&
             (o.server.empty() || HasControl(o.server) || !IsAscii(o.server)))
             p.Fail(name + ": not a host name or address: '" + value + "'");
     }},
    {"--port", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         // The cast is exact for an accepted number. A refused 70000 would wrap to 4464 here, but
         // the error keeps it from being used.
         o.port = static_cast<std::uint16_t>(p.Number(name, value, 1, 65535));
         // Tells a typed "--port 25" from the default of 25, which the number alone cannot.
         o.portGiven = true;
     }},
    {"--account", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         if (p.Text(name, value, o.account) && o.account.empty())
             p.Fail(name + " needs an account name");
     }},
    {"--from", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         // The address is tested only when its bytes are valid UTF-8; otherwise Text has already
         // given the more exact reason.
         if (p.Text(name, value, o.from) &&
             (o.from.empty() || !Skrivo::IsSendableAddress(o.from) || !IsAscii(o.from)))
             p.Fail(name + ": not an address: '" + value + "'");
     }},
    {"--from-name", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         // The result can be ignored: Text records the failure itself, and an empty name is
         // allowed.
         p.Text(name, value, o.fromName);
     }},
    {"--to", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         p.Recipient(name, value, o.to);
     }},
    {"--cc", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         p.Recipient(name, value, o.cc);
     }},
    {"--bcc", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         p.Recipient(name, value, o.bcc);
     }},
    {"--subject", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         p.Text(name, value, o.subject);
     }},
    {"--body", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         if (value.empty())
             p.Fail(name + " needs a file name ('-' for standard input)");
         // Does not go through Text, since a file name may hold bytes that are not UTF-8.
         o.bodyPath = value;
     }},
    {"--attach", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         // ParseAttachment cannot fail, but it can leave an empty path: ":base64" is read as an
         // encoding with no file before it.
         AttachmentOption a = ParseAttachment(value);
         if (a.path.empty())
             p.Fail(name + " needs a file name");
         // The component keeps this much of a type.
         else if (a.type.size() > kAttachmentContentTypeMax)
             p.Fail(name + ": a media type of at most " + std::to_string(kAttachmentContentTypeMax) +
                    " characters, got '" + a.type + "'");
         // The component has this many record slots.
         else if (static_cast<int>(o.attachments.size()) == kAttachmentSlots)
             p.Fail(name + ": at most " + std::to_string(kAttachmentSlots) + " attachments");
         o.attachments.push_back(a);
     }},
    {"--header", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         std::string line;
         if (!p.Text(name, value, line))
             return;
         // The first colon ends the name, so the value may hold more of them. A blank before the
         // colon makes the name invalid: "X-Note : a" is refused.
         auto colon = line.find(':');
         if (colon == std::string::npos || !IsFieldName(line.substr(0, colon)))
             p.Fail(name + ": expected 'Name: value', got '" + value + "'");
         o.headers.push_back(line);
     }},
    {"--repeat", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         o.repeat = static_cast<int>(p.Number(name, value, 1, std::numeric_limits<int>::max()));
     }},
    {"--lookup-timeout", nullptr, true,
     [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         o.lookupTimeout = static_cast<int>(p.Number(name, value, 0, kMaxSeconds));
     }},
    {"--connect-timeout", nullptr, true,
     [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         o.connectTimeout = static_cast<int>(p.Number(name, value, 0, kMaxSeconds));
     }},
    {"--silence-timeout", nullptr, true,
     [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         o.silenceTimeout = static_cast<int>(p.Number(name, value, 0, kMaxSeconds));
     }},
    {"--quiet", nullptr, false, [](Parser&, Options& o, const std::string&, const std::string&) { o.quiet = true; }},
    {"--tls", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         for (const TlsModeName& m : kTlsModes)
             if (value == m.name) {
                 o.tls = m.mode;
                 return;
             }
         p.Fail(name + ": expected none, starttls or implicit, got '" + value + "'");
     }},
    {"--tls-trust-file", nullptr, true,
     [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         if (value.empty())
             p.Fail(name + " needs a file name");
         // An empty string in this field means that no file was given, which is why an empty value
         // is refused above. Whether the file can be read is tested later, in main.
         o.tlsTrustFile = value;
     }},
    {"--tls-pin", nullptr, true, [](Parser& p, Options& o, const std::string& name, const std::string& value) {
         // Also refuses an empty value, which would otherwise look the same as no pin at all.
         if (!IsPin(value))
             p.Fail(name + ": expected 'sha256/' and the base64 of a SHA-256 digest, got '" + value + "'");
         o.tlsPin = value;
     }},
    {"--insecure", nullptr, false, [](Parser&, Options& o, const std::string&, const std::string&) {
         o.insecure = true;
     }},
    {"--extended", nullptr, false, [](Parser&, Options& o, const std::string&, const std::string&) {
         o.extended = true;
     }},
    {"--store-secret", nullptr, true, [](Parser& p, Options&, const std::string& name, const std::string& value) {
         p.StoreSecret(name, value);
     }},
};

const OptionRow* FindOption(const std::string& name)
{
    // Whole names only: an abbreviation such as "--serv" finds nothing. Comparing a std::string
    // with a null pointer is undefined, hence the test of shortName first.
    for (const OptionRow& row : kOptions)
        if (name == row.name || (row.shortName && name == row.shortName))
            return &row;
    return nullptr;
}

// Whichever comes first decides: "--help --bogus" shows the help, while "--bogus --help" is a
// usage error, as the loop ends before --help is read.
ParseResult Parser::Run()
{
    while (i_ < args_.size() && result_.error.empty() && !stop_)
        Option(args_[i_++]);
    if (stop_) {
        // A fresh result, so that options read before the stop do not leak out half filled in.
        ParseResult r;
        r.outcome = *stop_;
        r.account = account_;
        return r;
    }
    // An empty command line gets here without entering the loop and fails with "--server is
    // required".
    if (result_.error.empty())
        CheckComplete();
    if (!result_.error.empty())
        result_.outcome = ParseResult::Usage;
    return result_;
}

void Parser::Option(const std::string& arg)
{
    // Run has already moved i_ past this argument, so 1 means the first. It must be read before a
    // separate value moves i_ again.
    const bool first = i_ == 1;
    // A short name stands alone; a long one may carry its value after "=".
    const OptionRow* row = FindOption(arg);
    std::string name = arg;
    // Optional, because "--subject=" gives an empty value while "--subject" alone takes the next
    // argument.
    std::optional<std::string> inlineValue;
    if (!row) {
        // Reached by anything that is not an option name as a whole. A bare "--", a stray word and
        // "-h=x" all end here; only a longer text starting with "--" may be a name with "=".
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            Fail("unexpected argument '" + arg + "'");
            return;
        }
        // Splits at the first "=", so "--subject=a=b" has the value "a=b".
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        row = FindOption(name);
        if (!row) {
            Fail("unknown option " + name);
            return;
        }
    }
    std::string value;
    if (!row->takesValue) {
        if (inlineValue) {
            Fail(name + " takes no value");
            return;
        }
    } else if (inlineValue) {
        value = *inlineValue;
    } else if (i_ < args_.size()) {
        // Takes the next argument whatever it looks like: "--subject --quiet" sets the subject to
        // "--quiet". This is also what lets "--body -" work.
        value = args_[i_++];
    } else {
        Fail(name + " needs a value");
        return;
    }
    // Must follow the reading of the value: only then does i_ at the end show that nothing else is
    // on the line.
    alone_ = first && i_ == args_.size();
    row->handle(*this, result_.options, name, value);
}

} // namespace

TTlsMode DefaultTlsMode(std::uint16_t port)
{
    switch (port) {
    case 465:
        return TTlsMode::Implicit;
    case 587:
        return TTlsMode::StartTls;
    default:
        return TTlsMode::None;
    }
}

// An explicit mode wins over the port, even "none": port 465 with "--tls none" gives plain text.
TTlsMode TlsModeOf(const Options& options) { return options.tls ? *options.tls : DefaultTlsMode(options.port); }

// Works from the right, as a path may hold colons itself. The longest form is tried first:
// "a:b.txt:text:text/plain" gives the path "a:b.txt", the encoding text and the type "text/plain".
AttachmentOption ParseAttachment(const std::string& text)
{
    const std::size_t last = text.rfind(':');
    if (last == std::string::npos)
        return {text, aeBase64, {}};
    const std::string suffix = text.substr(last + 1);
    // With the only colon at index 0, last - 1 would wrap round and the search would find that
    // same colon again, so this case is set to "none" by hand.
    if (const std::size_t before = last == 0 ? std::string::npos : text.rfind(':', last - 1);
        before != std::string::npos && IsMediaType(suffix)) {
        const std::string encoding = text.substr(before + 1, last - before - 1);
        if (encoding.empty())
            return {text.substr(0, before), aeBase64, suffix};
        // An unknown encoding falls through: "x:foo:text/plain" ends up as one path, since
        // "text/plain" is no encoding name either.
        if (const Encoding* e = EncodingNamed(encoding))
            return {text.substr(0, before), e->code, suffix};
    }
    // A file whose own name ends like this needs an explicit encoding: "notes:text" is the file
    // "notes" sent as text, "notes:text:base64" the file "notes:text" sent as base64.
    if (const Encoding* e = EncodingNamed(suffix))
        return {text.substr(0, last), e->code, {}};
    return {text, aeBase64, {}};
}

ParseResult ParseOptions(const std::vector<std::string>& args)
{
    // The temporary parser refers to `args` only until Run returns, and the result is a copy.
    return Parser(args).Run();
}

std::string HelpText()
{
    // Printed exactly as it stands. The defaults, limits and exit statuses in it are typed by hand
    // and must be kept in step with the code. A closing parenthesis directly followed by a double
    // quote would end the literal early.
    return R"(Usage: skrivo-send --server HOST --from ADDR --to ENTRY [options]

Sends one e-mail message through an SMTP relay.

  --server HOST          the relay: a host name or a dotted IPv4 address
  --port N               its TCP port (default 25); 465 means TLS from the
                         first byte, 587 STARTTLS required, unless --tls
                         says otherwise
  --tls MODE             none, starttls (required: no plain-text fallback)
                         or implicit (TLS from the first byte)
  --tls-trust-file FILE  trust the certificates of this PEM file instead of
                         the system's
  --tls-pin PIN          accept only this certificate or public key:
                         sha256/ and the base64 of its SHA-256 digest
  --insecure             do not verify the server's certificate (said as a
                         warning); for tests only
  --extended             greet with EHLO even without TLS
  --account NAME         send through this account of the accounts file
                         (its server, port, TLS, login and sender; options
                         given here win); without it, the account whose host
                         (and port, when given) match --server, if any
  --from ADDR            the sender's address
  --from-name NAME       the sender's display name
  --to ENTRIES           recipients: ADDR or 'Display Name <ADDR>', several
                         separated by commas (a name that holds a comma in
                         double quotes); last may come 'ADDR|Display Name',
                         whose name is the rest of the value
  --cc ENTRIES           copy recipients
  --bcc ENTRIES          blind-copy recipients (named in no header)
                         (--to, --cc and --bcc may be repeated; at least one)
  --subject TEXT         the subject
  --body FILE            the text of the message; '-' reads standard input
  --attach FILE[:ENC[:TYPE]]
                         attach a file; ENC is auto, base64 (the default,
                         also when empty), quoted-printable, text or
                         uuencode; TYPE its media type, found from the file's
                         name and content when not given (repeatable)
  --header 'Name: value' an extra header line (repeatable)
  --repeat N             send the message N times over one connection (a new
                         one when the server ends it between messages)
  --lookup-timeout S     seconds allowed for the host-name lookup (default
                         and 0: the silence limit)
  --connect-timeout S    seconds allowed for connecting (default and 0: the
                         silence limit)
  --silence-timeout S    give up when the server leaves any step unanswered
                         for S seconds; the standard's shorter limits for
                         some steps apply too (default 300; 0 = never)
  --quiet                no progress and no result line; errors and
                         warnings are still shown
  --store-secret ACCOUNT read a secret from the terminal (not shown) or from
                         standard input and keep it in the desktop's Secret
                         Service for ACCOUNT of the accounts file; sends nothing
  --help                 show this text
  --version              show the version

Texts and the body are read as UTF-8 and sent as ISO-8859-1 when all of
them fit it, else as UTF-8; addresses are ASCII. Attachments are sent as
they are.

Accounts live in $XDG_CONFIG_HOME/skrivo/accounts.conf (~/.config/skrivo/
by default), a file only its owner may read. A login goes only over TLS
unless the account says allow-plaintext; no secret is ever shown.

Attachments must be regular files. The body is read whole before anything
is sent, up to 64 MiB; send larger texts with --attach.

Through a submission relay on port 587 (STARTTLS required) or on port 465
(TLS from the first byte), the certificate checked against the system's
trust store:
  skrivo-send --server smtp.example.org --port 587 --from me@example.org \
      --to bob@example.org --subject Hello --body letter.txt
  skrivo-send --server smtp.example.org --port 465 --from me@example.org \
      --to bob@example.org --subject Hello --body letter.txt

Exit status:
  0 the server accepted every message
  1 the server refused (a 5xx reply)
  2 bad usage or an unreadable file (nothing sent)
  3 network failure, time-out, a reply that breaks the protocol, or no TLS
    where it was asked for
  4 a temporary refusal (a 4xx reply): try again later
  5 the server's TLS certificate was not accepted (expired, wrong host,
    unknown issuer, pin mismatch)
  6 no login: the server refused it, offers none that the account allows,
    or the connection has no TLS; or the secret could not be fetched
)";
}
