// Progress and error codes of the mail component.
#pragma once

#include <cstdint>
#include <string>

enum SkrivoInfo : int {
    skServerConnected = 0,
    skTraceIn = 1,
    skTraceOut = 2,
    skServerDisconnected = 3,
    skMessageAccepted = 4,
    skAttachmentName = 5,
    skAttachmentSize = 6,
    skAttachmentBytes = 7,
    skBadAddress = 8,
    skRecipient = 9,
    skMessageSize = 10,
    skSendingMessage = 11,
    skBadAttachment = 12,
    skAlreadyBusy = 13,
    skAddressResolved = 14,
    skResolvingAddress = 15,
};

enum SkrivoError : int {
    skErrNone = 0,
    skErrWinsockNotInitialized = 1,
    skErrNetworkDown = 2,
    skErrInvalidAddress = 3,
    skErrInternal = 4,
    skErrGeneralWinsock = 5,
    skErrConnectionAborted = 6,
    skErrConnectionReset = 7,
    skErrTimeout = 8,
    skErrOutOfSockets = 9,
    skErrNetworkUnreachable = 10,
    skErrAddressNotAvailable = 11,
    skErrConnectionRefused = 12,
    skErrUnexpectedResponse = 13,
    skErrCancelled = 14,
    skErrUnknown = 15,
    skErrAddressResolution = 16,
    skErrPrematureDisconnect = 17,
    skErrMailDestination = 18,
    skErrHostUnreachable = 19,
    // The server refused every recipient, so no DATA was sent: each refusal
    // was temporary (4xx), or at least one was permanent (5xx).
    skErrRecipientsDeferred = 20,
    skErrRecipientsRefused = 21,
    // The extended dialogue and TLS.
    skErrTlsCertificate = 22,     // the server's certificate refused; the text names why
    skErrTlsHandshake = 23,       // no TLS session came about (not TLS, an alert, the peer left)
    skErrStartTlsNotOffered = 24, // STARTTLS required, and EHLO did not offer it
    skErrStartTlsRefused = 25,    // STARTTLS answered with an error (454)
    skErrStartTlsInjection = 26,  // bytes after the reply to STARTTLS, before the handshake
    skErrEhloRefused = 27,        // EHLO refused while something asked for needs it
    skErrMessageTooLarge = 28,    // the message is larger than the server's SIZE
    // Logging in (AUTH).
    skErrAuthRefused = 29,        // the server refused the login for good (5xx)
    skErrAuthDeferred = 30,       // the server refused the login for now (4xx)
    skErrAuthBadChallenge = 31,   // a challenge that is not base64, or a reply AUTH has no place for
    skErrAuthUnavailable = 32,    // no login allowed here: no TLS, AUTH or allowed mechanism; nothing was sent
    skErrAuthSecret = 33,         // the secret could not be fetched; nothing was sent
};

struct SocketErrorMapping {
    SkrivoError code;
    const char* text;
};

// The mail error and its text for a nonzero sockets-library error number.
SocketErrorMapping MapSocketError(std::uint16_t socketError);
