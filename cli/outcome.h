// How the send of one message ended, and what skrivo-send says and exits
// with for each way.
#pragma once

#include "mail/codes.h"
#include "mail/reply_line.h"

#include <optional>
#include <string>
#include <string_view>

enum class Outcome {
    Accepted,           // the server accepted the message
    AcceptedThenFailed, // accepted; the connection failed afterwards
    AcceptedThenSilent, // accepted; then a wait on the server ran out
    Refused,            // a permanent refusal (5xx) ended the send
    Temporary,          // a temporary refusal (4xx) ended the send
    BrokenReply,        // a reply that breaks the protocol ended the send
    NetworkFailure,     // the network failed, or the server closed early
    TimedOut,           // a wait on the server ran out
    BadAddress,         // the component refused an address
    BadAttachment,      // an attachment could not be read while sending
    Untrusted,          // the server's TLS certificate was not accepted
    TooLarge,           // larger than the server takes (its SIZE)
    LoginFailed,        // the login was refused, or could not be tried
    EndedEarly,         // the send ended with neither acceptance nor error
};

// What the events of one message's send told.
struct MessageEnd {
    struct Failure {
        SkrivoError code = skErrNone;
        std::string text;  // UTF-8
        TReplyLine reply;  // the reply line that ended the send, if one did
    };
    bool accepted = false;
    bool timedOut = false;          // a wait on the connected server ran out
    std::optional<Failure> failure; // the first error raised
    std::string badAttachment;      // the file that went bad while sending
};

Outcome OutcomeOf(const MessageEnd& end);

// What goes between the texts of an outcome's line.
enum class Detail { None, ErrorText, File };

struct OutcomeRow {
    Outcome outcome;
    int status;             // the exit status
    std::string_view before; // the line: before, the detail, after; a warning
    Detail detail;           // when the status is 0, else an error
    std::string_view after;
    // A kept-open connection that ended this way before the message's first
    // reply never took the message: it goes again over a new connection.
    bool sendAgain;
};

const OutcomeRow& RowFor(Outcome outcome);
