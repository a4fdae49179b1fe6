// The media type skrivo-send gives an attachment when the user names none.
#pragma once

#include <string>

// What the shared MIME database finds from the file's name and content,
// "text/…" with the character set of its bytes; empty when it knows nothing
// better than application/octet-stream, which the component then writes.
std::string MediaTypeOf(const std::string& path);

// "us-ascii" for 7-bit text, "utf-8" for valid UTF-8, else "iso-8859-1".
std::string CharsetOfFile(const std::string& path);

// type/subtype with optional parameters, every character printable ASCII:
// what a TYPE the user gives must look like.
bool IsMediaType(const std::string& text);
