// Reading what went over the wire in SMTP's DATA: lines and dot transparency.
#pragma once

#include <string>
#include <vector>

// Splits at CR LF; a text not ending in CR LF keeps its rest as a last line.
std::vector<std::string> WireLines(const std::string& wire);

// The data as a server stores it: the extra "." that dot transparency put in
// front of a line that begins with "." is removed.
std::string Unstuff(const std::string& wire);
