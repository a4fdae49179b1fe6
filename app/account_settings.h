// The account of the user's accounts file whose host and port match the
// server a call names: its TLS, login and sender for the send. No match:
// the plain send the call asked for.
#pragma once

#include <cstdint>
#include <string>

class SkrivoDialog;

// Reads the accounts file afresh, so that an edit takes effect at the next
// call. Sets (or, without a match, clears) the dialog's Tls and Auth, and
// gives an empty FROM_Address the account's sender. False with `error`,
// which names the file and line, when the file may not be used.
bool UseAccountFor(const std::string& server, std::int32_t port, SkrivoDialog& dialog, std::string& error);
