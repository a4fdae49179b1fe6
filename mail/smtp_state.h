// The states of the SMTP dialogue, named by what the component waits for.
// EHLO, STARTTLS and the handshake are entered only by a send that asks for
// the extended greeting or for TLS.
// The numbers are the dialogue's own; the restart of a kept-open connection
// enters at Helo.
#pragma once

enum class TSmtpState : int {
    Greeting = 0,   // the server's greeting; answered with HELO
    Helo = 1,       // the reply to HELO, or the blank that restarts a kept-open connection
    MailFrom = 2,   // the reply to MAIL FROM; the first RCPT TO follows
    Recipients = 3, // the reply to a RCPT TO; the next one, or DATA
    DataSent = 4,   // never waited in: DATA moves the dialogue past it
    Data = 5,       // the reply to DATA; the message and "." follow
    EndOfData = 6,  // the reply to "."; QUIT, or the connection stays open
    Quit = 7,       // the reply to QUIT
    AfterQuit = 8,  // anything the server still sends; nothing is answered
    Ehlo = 9,       // the reply to EHLO, its lines filling the capability table
    StartTls = 10,  // the reply to STARTTLS; the handshake follows
    Handshake = 11, // TLS handshake; no line may come before it ends
};
