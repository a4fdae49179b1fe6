// Where secrets come from, and how the memory that holds them is kept.
#include "accounts/account_book.h"
#include "accounts/keyring.h"
#include "accounts/secret_library.h"
#include "mail/no_dump.h"
#include "accounts/secret_source.h"
#include "child_process.h"
#include "secret_service.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace {

// The flags of the mapping that holds `address`, from /proc/self/smaps.
std::string MappingFlags(const void* address)
{
    // smaps gives each mapping a header line with its address range, then lines of attributes,
    // VmFlags among them. The loop remembers whether the last header covered the address and
    // returns the VmFlags line that follows such a header.
    std::istringstream in(ReadWholeFile("/proc/self/smaps"));
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        std::uintptr_t from, to;
        char dash;
        std::istringstream head(line);
        // A header such as "7f10-7f20 rw-p 00000000 08:01 ..." has its first space before its
        // first colon, while "Size: 4 kB" has the colon first. The range excludes its end, so an
        // address equal to `to` belongs to a later mapping or to none.
        if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            inside = from <= at && at < to;
            continue;
        }
        // The added space lets a search for " dd " find the flag even where it ends the line.
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line + " ";
    }
    return {};
}

TEST(SecretMemory, LivesInPagesLeftOutOfCoreFilesAndForks)
{
    TSecret secret("hunter2");
    const std::string flags = MappingFlags(secret.View().data());
    ASSERT_FALSE(flags.empty());
    EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;  // no core dump
    EXPECT_NE(flags.find(" wf "), std::string::npos) << flags;  // a fork gets zeros

    // Growing moves it to pages of the same kind.
    secret.Append(std::string(10000, 'x'));
    EXPECT_EQ(secret.Size(), 10007u);
    EXPECT_EQ(secret.View().substr(0, 7), "hunter2");
    EXPECT_NE(MappingFlags(secret.View().data()).find(" dd "), std::string::npos);
}

TEST(SecretMemory, WipesWhatItGivesUp)
{
    TSecret secret("hunter2 and more");
    // This pointer is kept through the truncation, the move and Clear() to look at the old memory
    // itself. The reads below need that memory to stay mapped throughout.
    const char* bytes = secret.CStr();
    secret.Truncate(7);
    EXPECT_EQ(secret.View(), "hunter2");
    EXPECT_STREQ(bytes, "hunter2");  // the memory stays; what followed is zero
    // "hunter2 and more" has 16 characters, so indexes 7 to 15 cover the nine that were cut off.
    for (std::size_t i = 7; i < 16; ++i)
        EXPECT_EQ(bytes[i], '\0') << i;

    TSecret moved(std::move(secret));
    EXPECT_TRUE(secret.Empty());
    EXPECT_STREQ(secret.CStr(), "");
    EXPECT_EQ(moved.View(), "hunter2");
    moved.Clear();
    EXPECT_TRUE(moved.Empty());
    EXPECT_EQ(bytes[0], '\0');
}

TEST(NoDumpScope, MakesTheProcessUndumpableWhileItLives)
{
    // The process has to start out dumpable, or the zeros below would prove nothing about the
    // scope.
    ASSERT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    {
        TNoDumpScope scope;
        EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        {
            TNoDumpScope inner;
            EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        }
        // The inner scope's end must leave the flag at 0, because the outer one is still alive;
        // the outer's end brings back 1.
        EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    }
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
}

// The one account of a file with these lines after its host and user.
TAccount AccountWith(const TempDir& dir, const std::string& lines)
{
    const std::string path = dir.File("accounts.conf");
    WriteWholeFile(path, "[relay]\nhost = 127.0.0.1\nuser = ann\n" + lines);
    // The mode is set outright so that the umask has no say in it; a file that others may read is
    // refused.
    chmod(path.c_str(), 0600);
    TAccountBook book;
    std::string error;
    EXPECT_TRUE(LoadAccountBook(path, book, error)) << error;
    return book.Accounts.empty() ? TAccount{} : book.Accounts[0];
}

TEST(SecretSources, ACommandsFirstLine)
{
    TempDir dir;
    struct Case {
        std::string line;
        const char* secret;
    };
    // The doubled backslash puts \n into the file as two characters, which printf turns into a
    // line end. So the first command prints two lines and just "hunter2" is kept; in the third,
    // the \r before the line end goes too, while the space inside stays.
    const Case cases[] = {
        {"secret-command = printf 'hunter2\\nuser: ann\\n'", "hunter2"},  // as `pass show` prints it
        {"secret-command = printf hunter2", "hunter2"},                    // as `secret-tool lookup` does
        {"secret-command = printf 'pass word\\r\\n'", "pass word"},
        {"secret-command = /bin/echo '$HOME' \"*\"", "$HOME *"},            // no shell: nothing expands
        {"secret-shell = printf 'a\\nb\\n' | tail -n 1", "b"},
        {"secret-shell = echo \"$SKRIVO_TEST_TOKEN\"", "token from the environment"},
        // Its standard input is not ours: `cat` reads nothing and fails below.
    };
    ScopedEnv token("SKRIVO_TEST_TOKEN", "token from the environment");
    for (const Case& c : cases) {
        const TAccount a = AccountWith(dir, c.line + "\n");
        TSecret secret;
        std::string error;
        EXPECT_TRUE(FetchSecret(a, secret, error)) << c.line << ": " << error;
        EXPECT_EQ(secret.View(), c.secret) << c.line;
    }
}

TEST(SecretSources, ACommandThatFailsIsNamedByItsLineAndNeverQuoted)
{
    TempDir dir;
    struct Case {
        std::string line;
        const char* what;
    };
    // The first two commands print the secret before they fail, so their output has to be thrown
    // away. `$$` is the shell's own PID, so that shell ends by signal 9. In the last case the
    // secret stands on the second line: an empty first line is an error and is not skipped.
    const Case cases[] = {
        {"secret-shell = echo hunter2; exit 3", "the command ended with exit status 3"},
        {"secret-shell = echo hunter2; kill -9 $$", "the command ended by signal 9"},
        {"secret-command = /nonexistent/hunter2", "the command could not start"},
        {"secret-command = no-such-program-hunter2", "the command could not start"},
        {"secret-command = true", "no secret (an empty first line)"},
        {"secret-command = cat", "no secret"},
        {"secret-shell = printf '\\nhunter2'", "no secret"},
    };
    for (const Case& c : cases) {
        const TAccount a = AccountWith(dir, c.line + "\n");
        TSecret secret;
        std::string error;
        EXPECT_FALSE(FetchSecret(a, secret, error)) << c.line;
        EXPECT_TRUE(secret.Empty());
        // rfind with position 0 tests for a prefix. It stops at "(secret-" to fit both
        // secret-command and secret-shell.
        EXPECT_EQ(error.rfind(dir.File("accounts.conf") + ": line 4 (secret-", 0), 0u) << error;
        EXPECT_NE(error.find("of account \"relay\""), std::string::npos) << error;
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
}

TEST(SecretSources, APrivateFileOrADescriptor)
{
    TempDir dir;
    const std::string file = dir.File("secret");
    WriteWholeFile(file, "hunter2\nnot the secret\n");
    chmod(file.c_str(), 0600);
    const TAccount fromFile = AccountWith(dir, "secret-file = " + file + "\n");
    TSecret secret;
    std::string error;
    ASSERT_TRUE(FetchSecret(fromFile, secret, error)) << error;
    EXPECT_EQ(secret.View(), "hunter2");

    chmod(file.c_str(), 0640);
    EXPECT_FALSE(FetchSecret(fromFile, secret, error));
    // `secret` still held "hunter2" from the fetch above, so this shows that a failure empties it.
    EXPECT_TRUE(secret.Empty());
    EXPECT_NE(error.find(file + ": others may read or change it (mode 0640)"), std::string::npos) << error;
    EXPECT_NE(error.find("line 4 (secret-file of account \"relay\")"), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // "tok3n\r\n" is 7 bytes and "what follows\n" is 13, together 20.
    ASSERT_EQ(write(fds[1], "tok3n\r\nwhat follows\n", 20), 20);
    // With the write end closed, a reader that goes past the data meets the end instead of
    // blocking.
    close(fds[1]);
    const TAccount fromFd = AccountWith(dir, "secret-fd = " + std::to_string(fds[0]) + "\n");
    ASSERT_TRUE(FetchSecret(fromFd, secret, error)) << error;
    EXPECT_EQ(secret.View(), "tok3n");
    // Only the first line was taken; the rest is still there for its reader.
    char rest[32] = {};
    EXPECT_EQ(read(fds[0], rest, sizeof rest), 13);
    EXPECT_STREQ(rest, "what follows\n");
    close(fds[0]);
    // Nothing may be opened between the close and this call, or the freed number could name a live
    // descriptor again.
    EXPECT_FALSE(FetchSecret(fromFd, secret, error));
    EXPECT_NE(error.find("descriptor " + std::to_string(fds[0]) + ": Bad file descriptor"), std::string::npos) << error;
}

TEST(SecretSources, TheKeyringLibraryIsLoadedWhenFirstAsked)
{
    struct Case {
        const char* soname;
        const char* error; // empty when it loads
    } const cases[] = {
        {"libsecret-1.so.0", ""},
        {"libsecret-absent.so.0", "libsecret is not installed (libsecret-absent.so.0: cannot open shared object file"},
        {"libc.so.6", "libc.so.6 lacks secret_password_lookup_sync"},
    };
    // libc.so.6 does load but lacks the needed function, and that too counts as not loaded: both
    // pointers have to be null then, so a caller can go by Loaded() alone.
    for (const Case& c : cases) {
        const TSecretLibrary library(c.soname);
        EXPECT_EQ(library.Loaded(), *c.error == '\0') << c.soname;
        EXPECT_EQ(library.Error.rfind(c.error, 0), 0u) << c.soname << ": " << library.Error;
        EXPECT_EQ(library.PasswordLookupSync != nullptr, library.Loaded()) << c.soname;
        EXPECT_EQ(library.ErrorFree != nullptr, library.Loaded()) << c.soname;
    }
}

TEST(SecretSources, TheDesktopsSecretService)
{
    TestSecretService service;
    TempDir dir;
    // With no secret line in the account, FetchSecret turns to the Secret Service.
    const TAccount a = AccountWith(dir, "");
    TSecret secret;
    std::string error;
    bool missing = false;
    EXPECT_FALSE(LookupKeyringSecret("relay", secret, error, &missing));
    EXPECT_TRUE(missing);
    EXPECT_FALSE(FetchSecret(a, secret, error));
    EXPECT_NE(error.find("account \"relay\": the Secret Service holds no secret for account \"relay\"; "
                         "store one with: skrivo-send --store-secret relay"),
              std::string::npos)
        << error;

    ASSERT_TRUE(StoreKeyringSecret("relay", TSecret("hunter2 ünïcode"), error)) << error;
    ASSERT_TRUE(StoreKeyringSecret("other", TSecret("not this one"), error)) << error;
    ASSERT_TRUE(FetchSecret(a, secret, error)) << error;
    EXPECT_EQ(secret.View(), "hunter2 ünïcode");

    // Stored again, it replaces the old one.
    ASSERT_TRUE(StoreKeyringSecret("relay", TSecret("n3w"), error)) << error;
    ASSERT_TRUE(FetchSecret(a, secret, error)) << error;
    EXPECT_EQ(secret.View(), "n3w");

    // Other tools find it by the same attributes.
    ChildResult r = RunProgram({"/usr/bin/secret-tool", "lookup", "application", "skrivo", "account", "relay"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "n3w");
    // secret-tool reads the secret from standard input. The item has the same two attributes and a
    // label of its own, and the fetch must return it in place of "n3w".
    ChildResult stored = RunProgram({"/usr/bin/secret-tool", "store", "--label=by hand", "application", "skrivo",
                                     "account", "relay"},
                                    "by hand");
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    ASSERT_TRUE(FetchSecret(a, secret, error)) << error;
    EXPECT_EQ(secret.View(), "by hand");
}

} // namespace
