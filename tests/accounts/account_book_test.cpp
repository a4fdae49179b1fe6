// The accounts file: what it says, which files and lines it refuses, and
// how an account is found.
#include "accounts/account_book.h"
#include "accounts/command_words.h"
#include "child_process.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace {

// Mixes what a hand-edited file may hold: a byte order mark, both comment signs, LF and CRLF line
// ends, and stray spaces around a setting. The tests below rely on the order of the five accounts
// and on their line numbers, so new lines belong at the end. A hex digit placed right after \xBF
// would be read as part of that escape.
const char kBook[] =
    "\xEF\xBB\xBF# Ann's relays\n"
    "[relay]\n"
    "host = smtp.example.org\n"
    "tls = StartTLS\n"
    "tls-pin = sha256/47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=\n"
    "  user = ann@example.org  \n"
    "mechanisms = login, xoauth2 PLAIN\n"
    "secret-command = pass show 'mail/relay one'\n"
    "from = ann@example.org\n"
    "from-name = Ann Example\n"
    "\n"
    "; a local test server\r\n"
    "[lab]\r\n"
    "host = 127.0.0.1\r\n"
    "port = 2525\r\n"
    "tls-trust-file = ~/ca.pem\r\n"
    "tls-skip-verify = yes\r\n"
    "user = tester\r\n"
    "allow-plaintext = on\r\n"
    "secret-shell = cat ~/.lab | head -n 1\r\n"
    "[implicit]\n"
    "host = mail.example.net\n"
    "tls = implicit\n"
    "user = u\n"
    "secret-fd = 3\n"
    "[file]\n"
    "host = SMTP.example.org\n"
    "port = 25\n"
    "user = u\n"
    "secret-file = /run/secret\n"
    "[anonymous]\n"
    "host = anon.example.org\n";

TEST(AccountBook, ReadsEveryKey)
{
    // The trust file is written as ~/ca.pem and is expected under this folder, so the result must
    // not depend on who runs the test.
    ScopedEnv home("HOME", "/home/ann");
    TAccountBook book;
    std::string error;
    ASSERT_TRUE(ParseAccountBook("/x/accounts.conf", kBook, book, error)) << error;
    ASSERT_EQ(book.Accounts.size(), 5u);

    const TAccount& relay = book.Accounts[0];
    EXPECT_EQ(relay.Name, "relay");
    EXPECT_EQ(relay.Host, "smtp.example.org");
    EXPECT_EQ(relay.Port, 587);  // STARTTLS's own port when none is given
    EXPECT_EQ(relay.Tls.Mode, TTlsMode::StartTls);
    EXPECT_EQ(relay.Tls.Pin, "sha256/47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_FALSE(relay.Tls.SkipVerify);
    EXPECT_EQ(relay.User, "ann@example.org");
    // Commas and spaces both separate names, letters become capitals, and the order written is
    // kept.
    EXPECT_EQ(relay.Mechanisms, (std::vector<std::string>{"LOGIN", "XOAUTH2", "PLAIN"}));
    EXPECT_EQ(relay.Secret.kind, TSecretSource::Command);
    // The quotes group "mail/relay one" into a single argument and are then gone; no shell takes
    // part.
    EXPECT_EQ(relay.Secret.Argv, (std::vector<std::string>{"pass", "show", "mail/relay one"}));
    EXPECT_EQ(relay.Secret.Line, 8);
    EXPECT_FALSE(relay.AllowPlainText);
    EXPECT_EQ(relay.FromAddress, "ann@example.org");
    EXPECT_EQ(relay.FromName, "Ann Example");
    EXPECT_EQ(relay.Line, 2);

    const TAccount& lab = book.Accounts[1];
    EXPECT_EQ(lab.Port, 2525);
    EXPECT_EQ(lab.Tls.Mode, TTlsMode::None);
    EXPECT_EQ(lab.Tls.TrustFile, "/home/ann/ca.pem");
    EXPECT_TRUE(lab.Tls.SkipVerify);
    EXPECT_TRUE(lab.AllowPlainText);
    EXPECT_TRUE(lab.Mechanisms.empty());
    EXPECT_EQ(lab.Secret.kind, TSecretSource::Shell);
    // Unlike secret-command, the text goes to the shell in one piece, so the ~ and the pipe are
    // still there for the shell to interpret.
    EXPECT_EQ(lab.Secret.Argv, (std::vector<std::string>{"/bin/sh", "-c", "cat ~/.lab | head -n 1"}));

    // No port is written here: implicit TLS brings 465, as STARTTLS brought 587 and no TLS brings
    // 25 below.
    EXPECT_EQ(book.Accounts[2].Port, 465);
    EXPECT_EQ(book.Accounts[2].Secret.kind, TSecretSource::Fd);
    EXPECT_EQ(book.Accounts[2].Secret.Descriptor, 3);
    EXPECT_EQ(book.Accounts[3].Secret.kind, TSecretSource::File);
    EXPECT_EQ(book.Accounts[3].Secret.Path, "/run/secret");
    // Nothing said: the Secret Service, and no login without a user.
    EXPECT_EQ(book.Accounts[4].Secret.kind, TSecretSource::Keyring);
    EXPECT_EQ(book.Accounts[4].Port, 25);
    EXPECT_TRUE(book.Accounts[4].User.empty());
}

TEST(AccountBook, FindsByNameOrByServer)
{
    TAccountBook book;
    std::string error;
    ASSERT_TRUE(ParseAccountBook("a.conf", kBook, book, error)) << error;
    ASSERT_NE(book.Find("lab"), nullptr);
    EXPECT_EQ(book.Find("lab")->Port, 2525);
    // Account names are matched by exact case, whereas the host names below are not.
    EXPECT_EQ(book.Find("LAB"), nullptr);
    EXPECT_EQ(book.Find("nope"), nullptr);

    struct Case {
        const char* host;
        std::optional<std::uint16_t> port;
        const char* found;  // nullptr: none
    };
    // A port, when given, is compared with the account's effective one: 587 finds "relay" although
    // the file never writes it. Without a port the first account with that host wins, so "relay"
    // comes before "file". The last case shows that a parent domain is no match.
    const Case cases[] = {
        {"smtp.example.org", std::nullopt, "relay"},  // the first in the file
        {"SMTP.Example.ORG", 587, "relay"},
        {"smtp.example.org", 25, "file"},
        {"smtp.example.org", 465, nullptr},
        {"127.0.0.1", 2525, "lab"},
        {"127.0.0.1", 25, nullptr},
        {"example.org", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        const TAccount* a = book.FindByServer(c.host, c.port);
        // Null becomes the text "none" on both sides, so a mismatch prints account names and a
        // missing account is never dereferenced.
        EXPECT_EQ(a ? a->Name : std::string("none"), c.found ? c.found : "none") << c.host;
    }
}

TEST(AccountBook, RefusesAMalformedLineByFileAndLine)
{
    struct Case {
        const char* text;
        int line;
        const char* what;
    };
    const Case cases[] = {
        {"host = a\n", 1, "a key before the first \"[name]\""},
        {"[a]\nhost = h\nthis is no setting\n", 3, "neither"},
        {"[a]\nhost = h\n[b\n", 3, "a section line is \"[name]\""},
        {"[a]\nhost = h\n[ ]\n", 3, "the section has no name"},
        {"[a]\n = h\n", 2, "no key before \"=\""},
        {"[a]\nhots = h\n", 2, "unknown key \"hots\""},
        {"[a]\nhost = h\nhost = i\n", 3, "a second \"host\" in account \"a\""},
        {"[a]\nhost = h\n[a]\nhost = i\n", 3, "a second account \"a\""},
        {"[a]\nuser = u\n", 1, "account \"a\" has no host"},
        {"[a]\nhost = h\nport = 0\n", 3, "port is a number from 1 to 65535"},
        {"[a]\nhost = h\nport = 65536\n", 3, "port is a number"},
        {"[a]\nhost = h\nport = 25x\n", 3, "port is a number"},
        {"[a]\nhost = h\ntls = ssl\n", 3, "tls is none, starttls or implicit"},
        {"[a]\nhost = h\ntls-pin = sha1/abc=\n", 3, "tls-pin is"},
        {"[a]\nhost = h\ntls-pin = sha256/Zm9v\n", 3, "tls-pin is"},  // not 32 bytes
        {"[a]\nhost = h\ntls-skip-verify = maybe\n", 3, "tls-skip-verify is yes or no"},
        {"[a]\nhost = h\nmechanisms = PLAIN CRAM-MD5\n", 3, "not \"CRAM-MD5\""},
        {"[a]\nhost = h\nmechanisms = ,\n", 3, "mechanisms names none"},
        {"[a]\nhost = h\nuser = u\nsecret-command = pass 'x\n", 4, "secret-command: a ' is not closed"},
        {"[a]\nhost = h\nuser = u\nsecret-command =\n", 4, "secret-command: no command"},
        {"[a]\nhost = h\nuser = u\nsecret-fd = -1\n", 4, "secret-fd is"},
        {"[a]\nhost = h\nuser = u\nsecret-file = /a\nsecret-fd = 3\n", 5,
         "a second source of the secret (the first is on line 4)"},
        {"[a]\nhost = h\nsecret-file = /a\n", 3, "a secret but no user"},
        {"[a]\nhost = two words\n", 2, "host is a name"},
        {"[a]\nhost = h\nfrom = <a@b>\n", 3, "from is an address"},
    };
    for (const Case& c : cases) {
        TAccountBook book;
        std::string error;
        EXPECT_FALSE(ParseAccountBook("/cfg/accounts.conf", c.text, book, error)) << c.text;
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with file and line.
        EXPECT_EQ(error.rfind("/cfg/accounts.conf: line " + std::to_string(c.line) + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
        // Valid lines ahead of the bad one must not leave a partly filled book behind.
        EXPECT_TRUE(book.Accounts.empty());
    }
}

TEST(AccountBook, AnErrorNeverQuotesWhatMayBeASecret)
{
    // The word stands wherever a password might be typed by mistake: as a value, a bare line, a
    // key with a space, inside an open quote, as a port or as a mechanism. The test above does
    // expect "hots" and "CRAM-MD5" to be quoted, so a change to those messages has to satisfy both
    // tests.
    for (const char* text : {"[a]\nhost = h\npassword = hunter2\n", "[a]\nhost = h\nhunter2\n",
                             "[a]\nhost = h\nhunter2 hunter2 = x\n", "[a]\nhost = h\nuser = u\nsecret-command = echo 'hunter2\n",
                             "[a]\nhost = h\nport = hunter2\n", "[a]\nhost = h\nmechanisms = hunter2!\n"}) {
        TAccountBook book;
        std::string error;
        EXPECT_FALSE(ParseAccountBook("accounts.conf", text, book, error));
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
}

TEST(AccountBook, AFileOthersMayReadIsRefused)
{
    TempDir dir;
    const std::string path = dir.File("accounts.conf");
    WriteWholeFile(path, "[lab]\nhost = 127.0.0.1\n");
    // Each mode gives the group or others at least one right. 0640 and 0604 add reading alone,
    // 0620 and 0602 writing alone, so a check of the read bits only would fail here.
    for (mode_t mode : {0644, 0640, 0604, 0620, 0602, 0666}) {
        // Set explicitly, since the mode of a newly written file depends on the umask, while
        // chmod's does not.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        TAccountBook book;
        std::string error;
        EXPECT_FALSE(LoadAccountBook(path, book, error)) << std::oct << mode;
        EXPECT_NE(error.find(path + ": others may read or change it"), std::string::npos) << error;
        EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
        EXPECT_TRUE(book.Accounts.empty());
    }
    // Owner-only modes pass, including a file its owner cannot write.
    for (mode_t mode : {0600, 0400}) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        TAccountBook book;
        std::string error;
        ASSERT_TRUE(LoadAccountBook(path, book, error)) << error;
        ASSERT_EQ(book.Accounts.size(), 1u);
        EXPECT_EQ(book.Accounts[0].File, path);
    }
}

TEST(AccountBook, NoFileIsNoAccountsButAFolderIsRefused)
{
    TempDir dir;
    TAccountBook book;
    std::string error;
    // A missing file counts as success with an empty book, and Path still names the place that was
    // looked at.
    EXPECT_TRUE(LoadAccountBook(dir.File("none.conf"), book, error)) << error;
    EXPECT_TRUE(book.Accounts.empty());
    EXPECT_EQ(book.Path, dir.File("none.conf"));
    // Takes away the rights of group and others first, so that the refusal can only come from the
    // path being a folder, not from its mode.
    chmod(dir.path().c_str(), 0700);
    EXPECT_FALSE(LoadAccountBook(dir.path(), book, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(AccountBook, LivesInTheUsersConfigFolder)
{
    ScopedEnv home("HOME", "/home/ann");
    {
        // The inner blocks end one setting of XDG_CONFIG_HOME before the next begins; HOME holds
        // for the whole test.
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(DefaultAccountsPath(), "/cfg/skrivo/accounts.conf");
    }
    {
        // A relative folder is ignored, as the base directory rules say.
        ScopedEnv config("XDG_CONFIG_HOME", "cfg");
        EXPECT_EQ(DefaultAccountsPath(), "/home/ann/.config/skrivo/accounts.conf");
    }
    // With the variable absent, the path falls back to .config under HOME, the same result as for
    // a relative folder.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(DefaultAccountsPath(), "/home/ann/.config/skrivo/accounts.conf");
}

TEST(CommandWords, SplitsAsAShellWouldWithoutExpanding)
{
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    // Quoted and bare pieces that touch form one word, so x'y'"z"w gives xyzw, while '' alone
    // gives an empty word. $HOME, ~ and * stay as written. Inside double quotes a backslash
    // escapes a quote or another backslash but is kept before an ordinary letter, as in \d.
    const Case cases[] = {
        {"pass show mail/relay", {"pass", "show", "mail/relay"}},
        {"  secret-tool\tlookup  a b ", {"secret-tool", "lookup", "a", "b"}},
        {"a 'b c' \"d e\"", {"a", "b c", "d e"}},
        {"x'y'\"z\"w", {"xyzw"}},
        {"'$HOME' \"\\$HOME\" \\$HOME ~ *", {"$HOME", "$HOME", "$HOME", "~", "*"}},
        {"\"a\\\"b\\\\c\\d\"", {"a\"b\\c\\d"}},
        {"a\\ b ''", {"a b", ""}},
        {"helper --token 'it''s'", {"helper", "--token", "its"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        std::string error;
        ASSERT_TRUE(SplitCommandWords(c.text, words, error)) << c.text << ": " << error;
        EXPECT_EQ(words, c.words) << c.text;
    }
    // Text without any word is an error, not an empty list. In the fifth case the last quote is
    // escaped and so leaves the string open; in the sixth the backslash has nothing to escape.
    for (const char* bad : {"", "   ", "a 'b", "a \"b", "a \"b\\\"", "a\\"}) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_FALSE(SplitCommandWords(bad, words, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
