#pragma once

// skrivo-send's exit status, which scripts rely on.
enum ExitCode : int {
    kExitAccepted = 0,  // the server accepted every message
    kExitRefused = 1,   // a permanent refusal (5xx) ended the send
    kExitUsage = 2,     // bad usage or an unreadable file; nothing was sent
    kExitNetwork = 3,   // network failure, time-out, or a reply that breaks the protocol
    kExitTemporary = 4, // a temporary refusal (4xx) ended the send; try again later
    kExitUntrusted = 5, // the server's TLS certificate was not accepted
    kExitLogin = 6,     // the login failed for good, or could not be tried
};
