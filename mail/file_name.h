// The file name part of a path, as attachment parts and the progress window
// show it.
#pragma once

#include <string>

// The text after the last separator: ":" and "\" of Windows paths, which
// applications still hand over, and "/" of the paths of this system; at most
// the 255 characters an attachment name holds.
std::string FileNamePart(const std::string& path);
