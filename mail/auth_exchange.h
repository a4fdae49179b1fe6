// The AUTH exchange (RFC 4954) apart from the socket: the server's offer and
// the login settings in, the lines to send and the outcome out. The secret
// is fetched once a mechanism is chosen and wiped when the exchange ends;
// the trace gets a placeholder for every line that carries credentials.
#pragma once

#include "mail/auth_settings.h"
#include "mail/sasl.h"

#include <cstdint>
#include <string>
#include <vector>

enum class TAuthOutcome {
    Send,     // send Line() and wait for the reply
    LoggedIn, // 235
    Refused,  // a 5xx: the send fails for good
    Deferred, // a 4xx: the send may succeed later
    Broken,   // a challenge that is not base64, or a reply AUTH has no place for
    // From Begin only, before any credential was fetched or sent:
    Unavailable, // no TLS (and not allowed without), AUTH not offered, or no allowed mechanism
    NoSecret,    // the secret could not be fetched
};

// What the trace shows for credentials.
constexpr const char* kHiddenCredentials = "****";

class TAuthExchange {
public:
    TAuthExchange() = default;
    TAuthExchange(const TAuthExchange&) = delete;
    TAuthExchange& operator=(const TAuthExchange&) = delete;

    // `offered`: the mechanisms of the EHLO reply (empty when AUTH is not
    // offered); `encrypted`: TLS protects the connection. Send with the AUTH
    // command, or Unavailable or NoSecret with nothing sent.
    TAuthOutcome Begin(const TAuthSettings& settings, const std::vector<std::string>& offered, bool encrypted,
                       const std::string& host, std::uint16_t port);
    // A final reply line, code included.
    TAuthOutcome Reply(const std::string& line);

    // The line to send after Send, without its line end, and what the trace
    // shows in its place.
    std::string_view Line() const { return line_.View(); }
    const std::string& Shown() const { return shown_; }
    // After any outcome but Send and LoggedIn: what went wrong, for the user.
    const std::string& Error() const { return error_; }
    // Set by Begin when the login goes over a connection without TLS
    // because the settings allow it: the trace says so.
    const std::string& Note() const { return note_; }

private:
    TAuthOutcome End(TAuthOutcome outcome, std::string error);
    TAuthOutcome Respond(std::string_view challenge);

    TSaslMechanism mechanism_ = TSaslMechanism::Plain;
    std::string user_;
    std::string host_;
    std::uint16_t port_ = 0;
    TSecret secret_;
    TSecret initial_;          // an initial response too long for the AUTH line, sent at the first challenge
    int step_ = 0;             // challenges answered
    bool cancelled_ = false;   // "*" went out
    TSecret line_;
    std::string shown_;
    std::string error_;
    std::string note_;
};
