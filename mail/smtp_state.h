// The states of the SMTP dialogue, named by what the component waits for,
// one row each: the reply class that moves the dialogue on, and how long
// the wait may last (RFC 5321 4.5.3.2; HELO and QUIT as MAIL). The numbers
// are the dialogue's own; the restart of a kept-open connection enters at
// Helo. EHLO, STARTTLS, the handshake and AUTH are entered only by a send
// that asks for the extended greeting, TLS or a login; RFC 5321 gives the handshake no
// limit of its own, so it waits as long as the greeting.
#pragma once

#include <cstdint>

enum class TSmtpState : int {
    Greeting = 0,   // the server's greeting; answered with HELO
    Helo = 1,       // the reply to HELO, or the blank that restarts a kept-open connection
    MailFrom = 2,   // the reply to MAIL FROM; the first RCPT TO follows
    Recipients = 3, // the reply to a RCPT TO; the next one, DATA, or QUIT when every one was refused
    Data = 5,       // the reply to DATA; the message and "." follow
    EndOfData = 6,  // the reply to "."; QUIT, or the connection stays open
    Quit = 7,       // the reply to QUIT
    AfterQuit = 8,  // anything the server still sends; nothing is answered
    Ehlo = 9,       // the reply to EHLO, its lines filling the capability table
    StartTls = 10,  // the reply to STARTTLS; the handshake follows
    Handshake = 11, // TLS handshake; no line may come before it ends
    Auth = 12,      // a reply in the login: a challenge (334), done (235) or a refusal
};

struct TSmtpStateRow {
    TSmtpState state;
    char expected;         // the first digit of a reply that moves on
    std::int32_t limit;    // seconds; 0: the wait of the command before goes on
    const char* awaited;   // what a time-out names
};

inline constexpr TSmtpStateRow kSmtpStates[] = {
    {TSmtpState::Greeting, '2', 300, "the greeting"},
    {TSmtpState::Helo, '2', 300, "the reply to HELO"},
    {TSmtpState::MailFrom, '2', 300, "the reply to MAIL FROM"},
    {TSmtpState::Recipients, '2', 300, "the reply to RCPT TO"},
    {TSmtpState::Data, '3', 120, "the reply to DATA"},
    {TSmtpState::EndOfData, '2', 600, "the reply to the end of data"},
    {TSmtpState::Quit, '2', 300, "the reply to QUIT"},
    {TSmtpState::AfterQuit, '2', 0, "the server to close the connection"},
    {TSmtpState::Ehlo, '2', 300, "the reply to EHLO"},
    {TSmtpState::StartTls, '2', 300, "the reply to STARTTLS"},
    {TSmtpState::Handshake, '2', 300, "the TLS handshake"},
    {TSmtpState::Auth, '2', 300, "the reply to AUTH"},
};

constexpr const TSmtpStateRow& SmtpStateRow(TSmtpState state)
{
    for (const TSmtpStateRow& row : kSmtpStates)
        if (row.state == state)
            return row;
    return kSmtpStates[0];
}

// How long the server may take to accept one block of the message.
constexpr std::int32_t kDataBlockLimit = 180;

// One wait's limit in seconds: the stage's own, lowered to the caller's
// limit; 0 (no limit) when the caller's is 0 or less.
constexpr std::int32_t WaitLimit(std::int32_t stageLimit, std::int32_t callerLimit)
{
    if (callerLimit <= 0)
        return 0;
    return stageLimit < callerLimit ? stageLimit : callerLimit;
}
