/*
 * Picks the stored account for a send and lays its settings beneath the command line's. The host
 * check has to precede the filling in, which would otherwise copy the account's host over an empty
 * server. Failure is signalled by a non-empty error text, so callers pass error in empty.
 */
#include "cli/account_use.h"

#include <strings.h>

namespace {

const TAccount* ChooseAccount(const Options& o, const TAccountBook& book, std::string& error)
{
    // An unknown account name is an error, but a server that matches no account is not: error
    // stays empty and the send goes on without one.
    if (!o.account.empty()) {
        const TAccount* a = book.Find(o.account);
        if (!a)
            error = "--account " + o.account + ": no such account in " + book.Path;
        return a;
    }
    if (o.server.empty())
        return nullptr;
    return book.FindByServer(o.server, o.portGiven ? std::optional<std::uint16_t>(o.port) : std::nullopt);
}

void TakeDefaults(Options& o, const TAccount& a)
{
    if (o.server.empty())
        o.server = a.Host;
    if (!o.portGiven)
        o.port = a.Port;
    if (!o.tls)
        o.tls = a.Tls.Mode;
    if (o.tlsTrustFile.empty())
        o.tlsTrustFile = a.Tls.TrustFile;
    if (o.tlsPin.empty())
        o.tlsPin = a.Tls.Pin;
    // Either side can switch verification off; neither can switch it back on.
    o.insecure = o.insecure || a.Tls.SkipVerify;
    TakeSender(a, o.from, o.fromName);
}

} // namespace

bool ApplyAccount(Options& options, const TAccountBook& book, const TAccount*& chosen, std::string& error)
{
    chosen = ChooseAccount(options, book, error);
    if (!error.empty())
        return false;
    // The account's login is for its own host only.
    if (chosen && !chosen->User.empty() && !options.server.empty() &&
        strcasecmp(options.server.c_str(), chosen->Host.c_str()) != 0) {
        error = "--server " + options.server + ": account " + chosen->Name + " logs in only at " + chosen->Host;
        return false;
    }
    if (chosen)
        TakeDefaults(options, *chosen);
    if (options.server.empty())
        error = "--server is required (the account names no host)";
    else if (options.from.empty())
        error = chosen ? "--from is required (the account names no sender: from = ADDRESS)" : "--from is required";
    return error.empty();
}
