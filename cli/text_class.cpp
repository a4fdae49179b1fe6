/*
 * Scans text byte by byte, stopping at the first offender.
 */
#include "cli/text_class.h"

bool HasControl(std::string_view text)
{
    for (char c : text) {
        // Where char is signed, UTF-8 bytes would be negative, below 0x20.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return true;
    }
    return false;
}

bool IsAscii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    return true;
}
