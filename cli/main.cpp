// skrivo-send: sends one e-mail message from the command line through the
// mail component. See --help.
#include "accounts/secret_source.h"
#include "cli/account_use.h"
#include "cli/exit_codes.h"
#include "cli/input_files.h"
#include "mail/latin1.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/send_run.h"
#include "cli/store_secret.h"
#include "mail/Inetmail.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int UsageError(const std::string& text)
{
    std::fprintf(stderr, "skrivo-send: %s\nTry 'skrivo-send --help' for more information.\n", text.c_str());
    return kExitUsage;
}

// Reads, converts and splits the body; false after reporting a usage error.
bool LoadBody(const Options& options, std::vector<std::string>& lines, int& status)
{
    if (!options.bodyPath)
        return true;
    const std::string& path = *options.bodyPath;
    std::string utf8, error;
    if (!ReadBody(path, utf8, error)) {
        status = UsageError("--body " + error);
        return false;
    }
    ConversionError e;
    if (!CheckUtf8(utf8, e)) {
        status = UsageError("--body " + (path == "-" ? std::string("(standard input)") : path) + ": line " +
                            std::to_string(LineOfOffset(utf8, e.offset)) + ": " + Describe(e));
        return false;
    }
    lines = SplitLines(utf8);
    return true;
}

// A fault of the accounts file or the account: --help would not mend it.
int AccountError(const std::string& text)
{
    std::fprintf(stderr, "skrivo-send: %s\n", text.c_str());
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    // A server that closes early must give an error, not kill the program.
    std::signal(SIGPIPE, SIG_IGN);

    ParseResult parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.outcome) {
    case ParseResult::Help:
        std::fputs(HelpText().c_str(), stdout);
        return kExitAccepted;
    case ParseResult::Usage:
        return UsageError(parsed.error);
    case ParseResult::StoreSecret:
        return StoreSecret(parsed.account);
    case ParseResult::Version: {
        QCoreApplication app(argc, argv);
        Skrivo mail(nullptr);
        std::printf("skrivo-send (%s)\n", mail.Version().c_str());
        return kExitAccepted;
    }
    case ParseResult::Send:
        break;
    }
    Options& options = parsed.options;
    TAccountBook book;
    const TAccount* account = nullptr;
    if (std::string error; !LoadAccountBook(DefaultAccountsPath(), book, error))
        return AccountError(error);
    if (std::string error; !ApplyAccount(options, book, account, error))
        return UsageError(error);

    // Everything the send reads is checked before anything connects.
    std::vector<std::string> bodyLines;
    int status = kExitUsage;
    if (!LoadBody(options, bodyLines, status))
        return status;
    if (std::string error; !options.tlsTrustFile.empty() && !CheckReadable(options.tlsTrustFile, error))
        return UsageError("--tls-trust-file " + error);
    for (const AttachmentOption& a : options.attachments) {
        std::string error;
        if (!CheckReadable(a.path, error))
            return UsageError("--attach " + error);
    }

    // Finding an attachment's media type may match a few file-name patterns
    // once; compiling them to machine code would cost more memory (about
    // 150 KB of the regular-expression compiler) than it saves time.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
    QCoreApplication app(argc, argv);
    Progress progress(options.quiet, isatty(STDERR_FILENO) == 1, stderr);
    return RunSends(options, bodyLines, account ? AuthSettingsOf(*account) : TAuthSettings{}, progress);
}
