// The stages of one send, from the start to the done message, as a user of
// the component sees them. The SMTP dialogue's own states run inside
// Dialogue and Closing.
#pragma once

enum class TSendStage {
    Idle,       // no send runs and no connection is kept
    Resolving,  // the server's host name is being looked up
    Connecting, // the connection to the server is being made
    Dialogue,   // the SMTP dialogue runs, up to the acceptance of the message
    Closing,    // QUIT has gone out; the server is to close the connection
    KeptOpen,   // no send runs; the connection waits for the next one
    Ending,     // the done message is on its way; nothing more is sent
};
