#include "cli/outcome.h"

#include "cli/exit_codes.h"

#include <cstddef>
#include <iterator>

namespace {

constexpr OutcomeRow kRows[] = {
    {Outcome::Accepted, kExitAccepted, "", Detail::None, "", false},
    // Delivered: a failure after that must not make a script send it again.
    {Outcome::AcceptedThenFailed, kExitAccepted, "after the server accepted the message: ", Detail::ErrorText, "",
     false},
    {Outcome::AcceptedThenSilent, kExitAccepted, "after the server accepted the message: ", Detail::ErrorText,
     " (--silence-timeout)", false},
    {Outcome::Refused, kExitRefused, "", Detail::ErrorText, "", true},
    {Outcome::Temporary, kExitTemporary, "", Detail::ErrorText, "", true},
    {Outcome::BrokenReply, kExitNetwork, "", Detail::ErrorText, "", true},
    {Outcome::NetworkFailure, kExitNetwork, "", Detail::ErrorText, "", true},
    {Outcome::TimedOut, kExitNetwork, "", Detail::ErrorText, " (--silence-timeout); send cancelled", false},
    {Outcome::BadAddress, kExitUsage, "", Detail::ErrorText, "", true},
    // Better no message than a mutilated one.
    {Outcome::BadAttachment, kExitUsage, "", Detail::File, ": could not be read while sending; send cancelled",
     false},
    {Outcome::Untrusted, kExitUntrusted, "", Detail::ErrorText, "", false},
    {Outcome::TooLarge, kExitRefused, "", Detail::ErrorText, "", false},
    {Outcome::LoginFailed, kExitLogin, "", Detail::ErrorText, "", false},
    {Outcome::EndedEarly, kExitNetwork, "the send ended before the server accepted the message", Detail::None, "",
     true},
};

// The outcome of each error that always means the same; any other error not
// decided by its reply is a network failure.
struct FailureRow {
    SkrivoError code;
    Outcome outcome;
};

constexpr FailureRow kFailures[] = {
    // The server refused every recipient: for now only, or for good.
    {skErrRecipientsDeferred, Outcome::Temporary},
    {skErrRecipientsRefused, Outcome::Refused},
    {skErrMailDestination, Outcome::BadAddress},
    {skErrTlsCertificate, Outcome::Untrusted},
    {skErrMessageTooLarge, Outcome::TooLarge},
    {skErrAuthRefused, Outcome::LoginFailed},
    {skErrAuthUnavailable, Outcome::LoginFailed},
    {skErrAuthSecret, Outcome::LoginFailed},
    {skErrAuthDeferred, Outcome::Temporary},
    {skErrAuthBadChallenge, Outcome::BrokenReply},
};

constexpr bool OneRowPerOutcomeInOrder()
{
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        if (static_cast<std::size_t>(kRows[i].outcome) != i)
            return false;
    return std::size(kRows) == static_cast<std::size_t>(Outcome::EndedEarly) + 1;
}
static_assert(OneRowPerOutcomeInOrder());

} // namespace

Outcome OutcomeOf(const MessageEnd& end)
{
    if (!end.badAttachment.empty())
        return Outcome::BadAttachment;
    if (end.accepted)
        return end.timedOut ? Outcome::AcceptedThenSilent
                            : end.failure ? Outcome::AcceptedThenFailed : Outcome::Accepted;
    if (end.timedOut)
        return Outcome::TimedOut;
    if (!end.failure)
        return Outcome::EndedEarly;
    const SkrivoError code = end.failure->code;
    if (code == skErrUnexpectedResponse || code == skErrStartTlsRefused || code == skErrEhloRefused) {
        // Also a line with no reply code, a reply of the wrong class or one
        // too long: the server broke the protocol.
        if (!end.failure->reply.Negative())
            return Outcome::BrokenReply;
        return end.failure->reply.klass == '4' ? Outcome::Temporary : Outcome::Refused;
    }
    for (const FailureRow& row : kFailures)
        if (row.code == code)
            return row.outcome;
    return Outcome::NetworkFailure;
}

const OutcomeRow& RowFor(Outcome outcome)
{
    return kRows[static_cast<std::size_t>(outcome)];
}
