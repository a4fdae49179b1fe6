// The first line of what a descriptor gives, as a secret: the line end
// (LF or CR LF) is not part of it.
#pragma once

#include "mail/secret.h"

#include <string>

// Reads up to the first line end, or to the end of the input when
// `drain` is set (a command's output: the command is not cut off). False
// with `error` (an errno text, or "no secret" for an empty line).
bool ReadSecretLine(int fd, bool drain, TSecret& secret, std::string& error);
