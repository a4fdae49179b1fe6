// Bulk data for the send and close tests, and a peer that reads it back.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// Bytes whose order shows: a block that arrives shifted or changed differs.
std::string Pattern(std::size_t size);
// Reads until the peer closes (or the limits pass), slowly if asked.
// `ended` tells whether the peer's close was reached.
std::string ReadToEnd(int fd, std::size_t limit, std::chrono::milliseconds pause, bool* ended = nullptr);
// The descriptor of this process whose connection has `peer` at its far
// end: the library's own, for a test that must shape its kernel buffers.
int DescriptorBehind(int peer);
