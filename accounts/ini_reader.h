// A small reader of INI text that keeps the line of everything it reads, so
// that a fault can be named by its line:
//   # or ; a comment line      [name] starts a section      key = value
// Values run to the end of the line (no inline comments: a command or a
// path may hold "#" or ";"), trimmed of blanks at both ends.
#pragma once

#include <string>
#include <vector>

struct TIniEntry {
    std::string Key;
    std::string Value;
    int Line = 0;
};

struct TIniSection {
    std::string Name;
    int Line = 0;
    std::vector<TIniEntry> Entries;
};

struct TIniFault {
    int Line = 0;
    std::string What; // never quotes the line: it may hold a secret
};

// False with `fault` set for the first line that is none of the forms above,
// a key outside any section, or a section without a name.
bool ReadIni(const std::string& text, std::vector<TIniSection>& sections, TIniFault& fault);
