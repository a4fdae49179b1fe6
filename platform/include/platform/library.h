// Run-time library loading over dlopen. Our libraries publish their entry
// points by ordinal through one C symbol, SKRIVO_ORDINAL_SYMBOL.
#pragma once

#include <cstdint>

using HMODULE = std::uintptr_t;
using FARPROC = void (*)();

constexpr std::uint32_t SEM_NOOPENFILEERRORBOX = 0x8000;

struct OrdinalExport {
    std::uint16_t ordinal; // 0 ends the table
    FARPROC proc;
};

#define SKRIVO_ORDINAL_SYMBOL "skrivo_ordinal_exports"

// A name with a "/" is a file path; any other name is a library name such as
// "WSOCK32.DLL", matched without regard to case to lib<name>.so (lower case,
// ".dll" dropped) beside the program, in SKRIVO_LIBRARY_PATH (a colon list)
// or in the installed library folder. Returns 0 when nothing loads.
HMODULE LoadLibraryA(const char* name);
// Looks an ordinal up in the library's export table; nullptr when absent.
FARPROC GetProcAddress(HMODULE module, std::uintptr_t ordinal);
bool FreeLibrary(HMODULE module);
// Process error mode; returns the previous one. There are no system message
// boxes here, so the mode is only kept.
std::uint32_t SetErrorMode(std::uint32_t mode);
