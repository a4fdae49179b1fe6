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
    // The extended dialogue and TLS.
    skErrTlsCertificate = 20,     // the server's certificate refused; the text names why
    skErrTlsHandshake = 21,       // no TLS session came about (not TLS, an alert, the peer left)
    skErrStartTlsNotOffered = 22, // STARTTLS required, and EHLO did not offer it
    skErrStartTlsRefused = 23,    // STARTTLS answered with an error (454)
    skErrStartTlsInjection = 24,  // bytes after the reply to STARTTLS, before the handshake
    skErrEhloRefused = 25,        // EHLO refused while something asked for needs it
    skErrMessageTooLarge = 26,    // the message is larger than the server's SIZE
};

struct SocketErrorMapping {
    SkrivoError code;
    const char* text;
};

// The mail error and its text for a nonzero sockets-library error number.
SocketErrorMapping MapSocketError(std::uint16_t socketError);
