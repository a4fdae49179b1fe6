// The files a send reads, checked before anything is sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The body is held in memory whole; larger texts belong in an attachment.
constexpr std::size_t kBodyLimit = std::size_t{64} << 20;

// Reads the body file whole ("-" reads standard input), at most `limit`
// bytes. On failure `error` says why, e.g. "letter.txt: No such file or
// directory".
bool ReadBody(const std::string& path, std::string& text, std::string& error, std::size_t limit = kBodyLimit);

// The lines of a text, split at CR LF, LF or CR. A line end at the very end
// adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

// 1-based number of the line that holds byte `offset`.
int LineOfOffset(std::string_view text, std::size_t offset);

// Checks that an attachment is a regular file that can be opened for
// reading, and closes it again: the mail component reads attachments
// itself, block by block, while it sends. A FIFO, a device or a socket is
// refused before anything opens it, since reading it may block or never end.
bool CheckReadable(const std::string& path, std::string& error);

// The text after the last "/".
std::string BaseName(const std::string& path);
