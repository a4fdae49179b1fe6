/*
 * Checks the command line parser, the helpers that read input files and the step that fills
 * options in from an account, all by direct calls and without a server. ParseOptions turns a list
 * of arguments into a ParseResult: its outcome says whether to send, show help or the version, or
 * report a usage error, and its error holds the text for the user. ApplyAccount then works on the
 * options of a successful parse, which is why a missing --from is refused there and not by the
 * parser. Error texts are compared whole, so rewording a message means changing it here too.
 */
#include "cli/input_files.h"
#include "cli/account_use.h"
#include "cli/options.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The shortest command line that parses to Send. `extra` goes at the end, so a test can add the
// one option it is about and know that nothing required is missing.
std::vector<std::string> Minimal(std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"--server", "mail.test", "--from", "me@test", "--to", "you@test"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(Options, ReadsEveryOptionConvertingTextsButNotPaths)
{
    // "--port=2525" and "--port 2525" are both valid forms, and the line uses each. Where a hex
    // escape is followed by "e" the literal is split, because "e" is a hex digit and would be read
    // as part of the escape.
    ParseResult r = ParseOptions({"--server", "127.0.0.1", "--port=2525", "--from", "me@test", "--from-name",
                                  "J\xC3\xB6rg", "--to", "a@test|Ann", "--to", "b@test", "--cc", "c@test",
                                  "--bcc", "d@test", "--subject", "Gr\xC3\xBC\xC3\x9F" "e", "--body", "-",
                                  "--attach", "f\xC3\xBCr.bin", "--attach", "notes.txt:text", "--header",
                                  "X-Tag: \xC3\xA9t\xC3\xA9", "--repeat", "3", "--lookup-timeout", "4",
                                  "--connect-timeout", "5", "--silence-timeout", "6", "--quiet"});
    ASSERT_EQ(r.outcome, ParseResult::Send) << r.error;
    const Options& o = r.options;
    EXPECT_EQ(o.server, "127.0.0.1");
    EXPECT_EQ(o.port, 2525);
    EXPECT_EQ(o.fromName, "J\xC3\xB6rg"); // UTF-8 as given: the send picks the charset
    // Repeated options add up in the order given, and the name stays joined to the address by "|".
    EXPECT_EQ(o.to, (std::vector<std::string>{"a@test|Ann", "b@test"}));
    EXPECT_EQ(o.cc, (std::vector<std::string>{"c@test"}));
    EXPECT_EQ(o.bcc, (std::vector<std::string>{"d@test"}));
    EXPECT_EQ(o.subject, "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(o.bodyPath, "-");
    ASSERT_EQ(o.attachments.size(), 2u);
    EXPECT_EQ(o.attachments[0].path, "f\xC3\xBCr.bin");  // file names stay bytes of the file system
    EXPECT_EQ(o.attachments[0].encoding, aeBase64);
    EXPECT_EQ(o.attachments[1].path, "notes.txt");
    EXPECT_EQ(o.attachments[1].encoding, aeText);
    EXPECT_EQ(o.headers, (std::vector<std::string>{"X-Tag: \xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(o.repeat, 3);
    EXPECT_EQ(o.lookupTimeout, 4);
    EXPECT_EQ(o.connectTimeout, 5);
    EXPECT_EQ(o.silenceTimeout, 6);
    EXPECT_TRUE(o.quiet);
}

TEST(Options, Defaults)
{
    ParseResult r = ParseOptions(Minimal());
    ASSERT_EQ(r.outcome, ParseResult::Send) << r.error;
    EXPECT_EQ(r.options.port, 25);
    EXPECT_EQ(r.options.repeat, 1);
    EXPECT_EQ(r.options.silenceTimeout, 300);
    EXPECT_EQ(r.options.lookupTimeout, 0);
    // Not set is different from empty: without --body there is no body file, while an empty --body
    // is a usage error.
    EXPECT_FALSE(r.options.bodyPath.has_value());
    EXPECT_FALSE(r.options.quiet);
}

TEST(Options, AttachmentEncodingSuffix)
{
    struct Case {
        const char* text;
        const char* path;
        TAttachmentEncoding encoding;
        // The default lets the rows without a media type leave it out.
        const char* type = "";
    };
    // The end of the text counts as an encoding only when it matches a known name exactly, case
    // included. Otherwise it stays in the path and is no error: "a.txt:Text" is a file of that
    // name, sent as base64. With a media type at the end, the piece before it must be an encoding
    // or empty. So "x:y:quoted-printable:application/pdf" gives the path "x:y", but "a:b:c/d"
    // stays whole.
    const Case cases[] = {
        {"report.pdf", "report.pdf", aeBase64},
        {"a.bin:auto", "a.bin", aeAuto},
        {"a.bin:base64", "a.bin", aeBase64},
        {"a.txt:quoted-printable", "a.txt", aeQuotedPrintable},
        {"a.txt:text", "a.txt", aeText},
        {"a.txt:uuencode", "a.txt", aeUUEncode},
        {"dir:x/file:text", "dir:x/file", aeText},    // only the last colon can start an encoding
        {"12:30 notes.txt", "12:30 notes.txt", aeBase64},  // not an encoding: part of the path
        {"a.txt:Text", "a.txt:Text", aeBase64},
        {"a.txt:", "a.txt:", aeBase64},
        // A media type only after an encoding (empty: base64).
        {"notes.md::text/markdown", "notes.md", aeBase64, "text/markdown"},
        {"a.txt:text:text/plain; charset=utf-8", "a.txt", aeText, "text/plain; charset=utf-8"},
        {"x:y:quoted-printable:application/pdf", "x:y", aeQuotedPrintable, "application/pdf"},
        {"dir:x/file", "dir:x/file", aeBase64},
        {"a:b:c/d", "a:b:c/d", aeBase64},           // "b" is no encoding
        {"a:text:c d/e", "a:text:c d/e", aeBase64}, // "c d/e" is no media type
    };
    for (const Case& c : cases) {
        AttachmentOption a = ParseAttachment(c.text);
        EXPECT_EQ(a.path, c.path) << c.text;
        EXPECT_EQ(a.encoding, c.encoding) << c.text;
        EXPECT_EQ(a.type, c.type) << c.text;
    }
}

TEST(Options, RecipientListsAsMailToolsWriteThem)
{
    struct Case {
        const char* value;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"a@x.test, b@y.test", {"a@x.test", "b@y.test"}},
        {"\"Doe, Jane\" <jane@x.test>,bob@y.test|Bob", {"jane@x.test|Doe, Jane", "bob@y.test|Bob"}},
        {"Ann Example <ann@x.test>", {"ann@x.test|Ann Example"}},
        {" Cy <c@x.test> ,, ", {"c@x.test|Cy"}},
        // After "|" the rest is the name, as typed.
        {"a@x.test, d@x.test|Smith, Dan <x@y>", {"a@x.test", "d@x.test|Smith, Dan <x@y>"}},
        {"\"a \\\"q\\\" <b>, c\" <e@x.test>", {"e@x.test|a \"q\" <b>, c"}},
        {"\"x|y\" <f@x.test>", {"f@x.test|x|y"}},
        {"J\xC3\xB6rg <g@x.test>", {"g@x.test|J\xC3\xB6rg"}},
    };
    for (const Case& c : cases) {
        // Built without Minimal, whose own --to would stand first in the list and spoil the
        // comparison.
        ParseResult r = ParseOptions({"--server", "h", "--from", "me@test", "--to", c.value});
        ASSERT_EQ(r.outcome, ParseResult::Send) << c.value << ": " << r.error;
        EXPECT_EQ(r.options.to, c.entries) << c.value;
    }

    struct Refusal {
        const char* value;
        const char* error;
    };
    const Refusal refusals[] = {
        // A name with a comma needs quotes.
        {"Smith, Dan <a@x.test>", "--cc: not an address: 'Smith'"},
        {"a@x.test, not an address", "--cc: not an address: 'not an address'"},
        {"b@x.test, <c@x.test>", "--cc: not an address: '<c@x.test>'"},
        {", ,", "--cc: not an address: ', ,'"},
        {"Ann <ann@x.test", "--cc: not an address: 'Ann <ann@x.test'"},
        {"Ann\r\nBcc: x@y.test <a@x.test>", "--cc: not an address: 'Ann\r\nBcc: x@y.test <a@x.test>'"},
        {"Ann <a@x.test> RET=HDRS>", "--cc: not an address: 'Ann <a@x.test> RET=HDRS>'"},
        {"b@x.test, \xFF <a@x.test>", "--cc: not valid UTF-8"},
        {"J\xC3\xBCrgen@x.test", "--cc: not an address: 'J\xC3\xBCrgen@x.test'"},
    };
    for (const Refusal& c : refusals)
        EXPECT_EQ(ParseOptions(Minimal({"--cc", c.value})).error, c.error) << c.value;
}

TEST(Options, TlsByPortUnlessToldAndItsSettings)
{
    struct Case {
        std::vector<std::string> extra;
        TTlsMode mode;
    };
    // The port picks the mode only when --tls is absent: 465 means TLS from the first byte, 587
    // STARTTLS and the other ports tried here no TLS. An explicit --tls wins in both directions,
    // so port 465 with "none" is plain.
    const Case cases[] = {
        {{}, TTlsMode::None},
        {{"--port", "465"}, TTlsMode::Implicit},
        {{"--port", "587"}, TTlsMode::StartTls},
        {{"--port", "2525"}, TTlsMode::None},
        {{"--port", "587", "--tls", "implicit"}, TTlsMode::Implicit},
        {{"--port", "465", "--tls", "none"}, TTlsMode::None},
        {{"--tls=starttls"}, TTlsMode::StartTls},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseOptions(Minimal(c.extra));
        ASSERT_EQ(r.outcome, ParseResult::Send) << r.error;
        EXPECT_EQ(TlsModeOf(r.options), c.mode) << testing::PrintToString(c.extra);
    }

    // A SHA-256 digest has 32 bytes, which base64 writes as 43 characters and one "=".
    const std::string pin = "sha256/" + std::string(43, 'A') + "=";
    ParseResult r = ParseOptions(Minimal({"--port", "587", "--tls-trust-file", "ca.pem", "--tls-pin", pin,
                                          "--insecure", "--extended"}));
    ASSERT_EQ(r.outcome, ParseResult::Send) << r.error;
    EXPECT_EQ(r.options.tlsTrustFile, "ca.pem");
    EXPECT_EQ(r.options.tlsPin, pin);
    EXPECT_TRUE(r.options.insecure);
    EXPECT_TRUE(r.options.extended);

    // The pin of 42 letters and "!=" has the right length and fails only because "!" is no base64
    // character. The first four rows give --tls themselves; apart from the bad mode 'ssl' this
    // keeps them clear of the check that TLS is on at all. That check looks at the mode in effect:
    // port 465 alone would satisfy it, but "--tls none" takes TLS away again.
    const std::pair<std::vector<std::string>, std::string> refusals[] = {
        {{"--tls", "ssl"}, "--tls: expected none, starttls or implicit, got 'ssl'"},
        {{"--tls", "starttls", "--tls-pin", "sha1/abc="},
         "--tls-pin: expected 'sha256/' and the base64 of a SHA-256 digest, got 'sha1/abc='"},
        {{"--tls", "starttls", "--tls-pin", "sha256/" + std::string(42, 'A') + "!="},
         "--tls-pin: expected 'sha256/' and the base64 of a SHA-256 digest, got 'sha256/" + std::string(42, 'A') +
             "!='"},
        {{"--tls", "implicit", "--tls-trust-file", ""}, "--tls-trust-file needs a file name"},
        {{"--insecure"}, "--tls-trust-file, --tls-pin and --insecure need TLS (--tls, or port 465 or 587)"},
        {{"--port", "465", "--tls", "none", "--tls-trust-file", "ca.pem"},
         "--tls-trust-file, --tls-pin and --insecure need TLS (--tls, or port 465 or 587)"},
    };
    for (const auto& [extra, error] : refusals)
        EXPECT_EQ(ParseOptions(Minimal(extra)).error, error);
}

TEST(Options, HelpAndVersion)
{
    EXPECT_EQ(ParseOptions({"--help"}).outcome, ParseResult::Help);
    // Help is given although the required options are missing and an unknown option follows, so a
    // user with a broken command line can still ask for it.
    EXPECT_EQ(ParseOptions({"--server", "x", "-h", "--frobnicate"}).outcome, ParseResult::Help);
    EXPECT_EQ(ParseOptions({"--server", "x", "--version"}).outcome, ParseResult::Version);
}

TEST(Options, UsageErrors)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // A value is taken as it stands even when it begins with a dash, so "-1" reaches the range
    // check. After "=" the value is what follows, even if empty: "--port=" does not go on to take
    // "25". Only long options know the "=" form, hence "-h=1" is a stray argument. The limit of
    // --repeat is the largest 32-bit int. The media type in the last row has 12 + 70 = 82
    // characters, over the 80 allowed.
    const Case cases[] = {
        {{}, "--server is required"},
        {{"--from", "a@test", "--to", "b@test"}, "--server is required"},
        {{"--server", "h", "--from", "a@test"}, "at least one --to, --cc or --bcc is required"},
        {Minimal({"--frobnicate"}), "unknown option --frobnicate"},
        {Minimal({"-x"}), "unexpected argument '-x'"},
        {Minimal({"stray"}), "unexpected argument 'stray'"},
        {Minimal({"--subject"}), "--subject needs a value"},
        {Minimal({"--from-name", "\xFF"}), "--from-name: not valid UTF-8"},
        {Minimal({"--to", "|Name only"}), "--to: not an address: '|Name only'"},
        {Minimal({"--cc", "a@test\r\nRCPT TO:<x@y>"}), "--cc: not an address: 'a@test\r\nRCPT TO:<x@y>'"},
        // Anything that would change the MAIL FROM or RCPT TO command.
        {Minimal({"--from", "s@x.test> RET=HDRS ENVID=inj"}), "--from: not an address: 's@x.test> RET=HDRS ENVID=inj'"},
        {Minimal({"--to", "<b@y>|Bob"}), "--to: not an address: '<b@y>|Bob'"},
        {Minimal({"--bcc", "b@y\tz"}), "--bcc: not an address: 'b@y\tz'"},
        {Minimal({"--cc", std::string(255, 'a')}), "--cc: not an address: '" + std::string(255, 'a') + "'"},
        {Minimal({"--header", "no colon"}), "--header: expected 'Name: value', got 'no colon'"},
        {Minimal({"--header", "Two words: x"}), "--header: expected 'Name: value', got 'Two words: x'"},
        {Minimal({"--port", "0"}), "--port: expected a whole number from 1 to 65535, got '0'"},
        {Minimal({"--port", "65536"}), "--port: expected a whole number from 1 to 65535, got '65536'"},
        {Minimal({"--port", "25x"}), "--port: expected a whole number from 1 to 65535, got '25x'"},
        {Minimal({"--repeat", "0"}), "--repeat: expected a whole number from 1 to 2147483647, got '0'"},
        {Minimal({"--silence-timeout", "-1"}),
         "--silence-timeout: expected a whole number from 0 to 1000000, got '-1'"},
        {Minimal({"--quiet=yes"}), "--quiet takes no value"},
        {Minimal({"--help=me"}), "--help takes no value"},
        {Minimal({"-h=1"}), "unexpected argument '-h=1'"},
        {Minimal({"--port=", "25"}), "--port: expected a whole number from 1 to 65535, got ''"},
        {Minimal({"--body", ""}), "--body needs a file name ('-' for standard input)"},
        {Minimal({"--attach", "a::application/" + std::string(70, 'x')}),
         "--attach: a media type of at most 80 characters, got 'application/" + std::string(70, 'x') + "'"},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseOptions(c.args);
        // Both are checked: an error text with another outcome would let a caller go on and send.
        EXPECT_EQ(r.outcome, ParseResult::Usage) << c.error;
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(Options, AtMost256Attachments)
{
    // Tests both sides of the limit with one list: the 256 options of the loop still pass, and the
    // one added after them makes 257.
    std::vector<std::string> args = Minimal();
    for (int i = 0; i < 256; ++i)
        args.insert(args.end(), {"--attach", "f" + std::to_string(i)});
    EXPECT_EQ(ParseOptions(args).outcome, ParseResult::Send);
    args.insert(args.end(), {"--attach", "one-more"});
    EXPECT_EQ(ParseOptions(args).error, "--attach: at most 256 attachments");
}

TEST(InputFiles, SplitLinesAtEveryKindOfLineEnd)
{
    using V = std::vector<std::string>;
    // A line end closes a line and does not open a new one, so "one" and "one\n" give the same
    // result and an empty text has no lines at all.
    EXPECT_EQ(SplitLines(""), V{});
    EXPECT_EQ(SplitLines("one"), V{"one"});
    EXPECT_EQ(SplitLines("one\n"), V{"one"});
    // The extra parentheses are needed because braces do not keep the commas from splitting the
    // macro's arguments.
    EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\n\nb\r\n\r\n"), (V{"a", "", "b", ""}));
    // Read as CR, CR LF, LF: three line ends and so three empty lines. Taking each character alone
    // would give four.
    EXPECT_EQ(SplitLines("\r\r\n\n"), (V{"", "", ""}));
    // Dots are left alone here; doubling them for SMTP is no part of splitting.
    EXPECT_EQ(SplitLines(".\n..x"), (V{".", "..x"}));
}

TEST(InputFiles, LineOfOffsetCountsTheSameLineEnds)
{
    const std::string text = "a\r\nb\rc\nd";
    EXPECT_EQ(LineOfOffset(text, 0), 1);
    EXPECT_EQ(LineOfOffset(text, 3), 2);  // "b"
    EXPECT_EQ(LineOfOffset(text, 5), 3);  // "c"
    EXPECT_EQ(LineOfOffset(text, 7), 4);  // "d"
}

TEST(InputFiles, ReadabilityAndBodyErrors)
{
    // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a string
    // literal.
    char dir[] = "/tmp/skrivo-cli-unit-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/body.txt";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "hi\n", 3), 3);
    close(fd);

    std::string error, text;
    EXPECT_TRUE(CheckReadable(file, error)) << error;
    // The text comes back with its line end: ReadBody does not split or trim.
    EXPECT_TRUE(ReadBody(file, text, error)) << error;
    EXPECT_EQ(text, "hi\n");

    // `error` is used again from call to call, so each text compared below must have been set by
    // the failed call just before it.
    EXPECT_FALSE(CheckReadable(std::string(dir) + "/missing", error));
    EXPECT_EQ(error, std::string(dir) + "/missing: No such file or directory");
    EXPECT_FALSE(ReadBody(std::string(dir) + "/missing", text, error));
    EXPECT_EQ(error, std::string(dir) + "/missing: No such file or directory");
    // On Linux a directory can be opened for reading, so a successful open alone would not show
    // that the path is unusable.
    EXPECT_FALSE(CheckReadable(dir, error));
    EXPECT_EQ(error, std::string(dir) + ": Is a directory");
    EXPECT_FALSE(ReadBody(dir, text, error));

    // Only regular files can be attachments; a FIFO is refused without
    // being opened (opening it would wait for a writer).
    std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(CheckReadable(fifo, error));
    EXPECT_EQ(error, fifo + ": not a regular file");
    // A device can be opened and read like a file, so the refusal has to come from its type.
    EXPECT_FALSE(CheckReadable("/dev/zero", error));
    EXPECT_EQ(error, "/dev/zero: not a regular file");

    // The body is read up to its limit, and no further.
    EXPECT_TRUE(ReadBody(file, text, error, 3)) << error;
    // The file has 3 bytes: a limit of 3 lets it through and 2 does not. On failure the text comes
    // back empty, so no caller can send a body that was cut short.
    EXPECT_FALSE(ReadBody(file, text, error, 2));
    EXPECT_EQ(text, "");
    // Unlike an attachment, a body need not be a regular file. It is the limit that ends the
    // reading here, and the message shows the value passed in, 1 << 20 bytes as 1 MiB.
    EXPECT_FALSE(ReadBody("/dev/zero", text, error, std::size_t{1} << 20));
    EXPECT_EQ(error, "/dev/zero: longer than 1 MiB, the limit for the body; send it with --attach");

    // rmdir removes only an empty directory, so the FIFO and the file have to go first.
    unlink(fifo.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

TEST(InputFiles, BaseName)
{
    EXPECT_EQ(BaseName("/home/ann/report.pdf"), "report.pdf");
    EXPECT_EQ(BaseName("report.pdf"), "report.pdf");
    // Only "/" separates directories. A colon or backslash is an ordinary character in a Linux
    // file name and stays.
    EXPECT_EQ(BaseName("a:b\\c"), "a:b\\c");
}

} // namespace

// The account fills in what the command line leaves out, and only that.
TEST(Options, AnAccountGivesWhatTheCommandLineLeavesOut)
{
    // The book is filled in memory, and its path is used only in the error text; no such file has
    // to exist.
    TAccountBook book;
    book.Path = "/home/ann/.config/skrivo/accounts.conf";
    TAccount relay;
    relay.Name = "relay";
    relay.Host = "smtp.example.org";
    relay.Port = 587;
    relay.Tls.Mode = TTlsMode::StartTls;
    relay.FromAddress = "ann@example.org";
    relay.FromName = "Ann";
    relay.User = "ann";
    book.Accounts.push_back(relay);
    // Copied before the changes, so "bare" keeps port 587, STARTTLS, user and display name, and
    // differs in its name, its host and the missing sender address. The host must differ, or
    // matching by --server could not tell the two apart.
    TAccount bare = relay;
    bare.Name = "bare";
    bare.Host = "bare.example.org";
    bare.FromAddress.clear();
    book.Accounts.push_back(bare);

    struct Case {
        std::vector<std::string> args;
        // An account can be chosen even when the result is an error, as with "bare", so this is
        // checked in every case.
        const char* account;  // the one chosen, or nullptr
        std::string server, from, fromName, error;
        std::uint16_t port;
        TTlsMode tls;
    };
    // In the second row the host matches regardless of case, but the server stays as typed. Port
    // 587 comes from the account, while --from and --tls override it. The name "Ann" is not taken
    // over, since it belongs to the account's address and not to me@test. Rows that end in an
    // error leave server and sender empty, and their port and mode are not compared.
    const Case cases[] = {
        {{"--account", "relay", "--to", "b@test"}, "relay", "smtp.example.org", "ann@example.org", "Ann", "", 587,
         TTlsMode::StartTls},
        // Matched by the server; what is given wins.
        {{"--server", "SMTP.example.org", "--from", "me@test", "--to", "b@test", "--tls", "implicit"}, "relay",
         "SMTP.example.org", "me@test", "", "", 587, TTlsMode::Implicit},
        // Another port: another relay, and a plain send.
        {{"--server", "smtp.example.org", "--port", "25", "--from", "me@test", "--to", "b@test"}, nullptr,
         "smtp.example.org", "me@test", "", "", 25, TTlsMode::None},
        {{"--server", "h", "--to", "b@test"}, nullptr, "", "", "", "--from is required", 25, TTlsMode::None},
        {{"--account", "bare", "--to", "b@test"}, "bare", "", "", "", 
         "--from is required (the account names no sender: from = ADDRESS)", 587, TTlsMode::StartTls},
        // Its secret goes to its own host, and nowhere else.
        {{"--account", "relay", "--server", "elsewhere.example", "--to", "b@test"}, "relay", "", "", "",
         "--server elsewhere.example: account relay logs in only at smtp.example.org", 25, TTlsMode::None},
        {{"--account", "nowhere", "--to", "b@test"}, nullptr, "", "", "",
         "--account nowhere: no such account in /home/ann/.config/skrivo/accounts.conf", 25, TTlsMode::None},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseOptions(c.args);
        // The parser accepts all of these, even those without --server or --from: only after the
        // account is known can it be said what is missing.
        ASSERT_EQ(r.outcome, ParseResult::Send) << r.error;
        const TAccount* chosen = nullptr;
        std::string error;
        const bool ok = ApplyAccount(r.options, book, chosen, error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ok, c.error.empty());
        // "(none)" stands in for a null pointer on both sides, since neither pointer could be read
        // as a string when null.
        EXPECT_EQ(chosen ? chosen->Name.c_str() : "(none)", std::string(c.account ? c.account : "(none)"));
        // After a refusal the options are not to be used, so their values are not checked.
        if (!ok)
            continue;
        EXPECT_EQ(r.options.server, c.server);
        // Port 25 in the third row was typed by the user and differs from the account's 587, which
        // is enough to leave the account out.
        EXPECT_EQ(r.options.port, c.port);
        // Asked through TlsModeOf, so the check covers the mode in effect, whether it came from
        // --tls, the account or the port.
        EXPECT_EQ(TlsModeOf(r.options), c.tls);
        EXPECT_EQ(r.options.from, c.from);
        EXPECT_EQ(r.options.fromName, c.fromName);
    }
}
