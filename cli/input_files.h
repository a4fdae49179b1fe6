// The files a send reads, checked before anything is sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Reads the body file whole ("-" reads standard input). On failure `error`
// says why, e.g. "letter.txt: No such file or directory".
bool ReadBody(const std::string& path, std::string& text, std::string& error);

// The lines of a text, split at CR LF, LF or CR. A line end at the very end
// adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

// 1-based number of the line that holds byte `offset`.
int LineOfOffset(std::string_view text, std::size_t offset);

// Opens the file for reading and closes it again: the mail component reads
// attachments itself, block by block, while it sends.
bool CheckReadable(const std::string& path, std::string& error);

// The text after the last "/".
std::string BaseName(const std::string& path);
