// What the loader sees: the ordinal table and nothing else.
#include "winsock_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Loads the library through the emulated loader and checks which entry points can be found, by
// ordinal and by name. The ordinal list drives the first two tests: the standard module must
// resolve all of it, and the variant all but one. The last test asks the dynamic linker instead,
// to see which shared object a plain name leads to.
const std::vector<std::uint16_t> kOrdinals = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,
    17,  18,  19,  20,  21,  22,  23,  51,  52,  53,  54,  55,  56,  57,  101, 102,
    103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116};

TEST(Exports, EveryOrdinalResolvesAndNoOther)
{
    HMODULE m = LoadLibraryA("wsock32.dll");
    ASSERT_NE(m, 0u);
    for (auto ordinal : kOrdinals)
        EXPECT_NE(GetProcAddress(m, ordinal), nullptr) << "ordinal " << ordinal;
    // The probes sit on the edges of the table's gaps: 24 and 50 enclose the hole after 23, 58 and
    // 100 the one after 57, and 117 is one past the end.
    for (std::uintptr_t ordinal : {24, 50, 58, 100, 117, 500})
        EXPECT_EQ(GetProcAddress(m, ordinal), nullptr) << "ordinal " << ordinal;
    FreeLibrary(m);
}

TEST(Exports, Missing57VariantLacksOnlyGethostname)
{
    HMODULE m = LoadLibraryA("WSOCK32_MISSING57.DLL");
    ASSERT_NE(m, 0u);
    for (auto ordinal : kOrdinals) {
        if (ordinal == 57) {
            EXPECT_EQ(GetProcAddress(m, ordinal), nullptr);
        } else {
            EXPECT_NE(GetProcAddress(m, ordinal), nullptr) << "ordinal " << ordinal;
        }
    }
    FreeLibrary(m);
}

// Exporting these would capture libc's callers in the same process.
TEST(Exports, PosixNamesStayWithLibc)
{
    HMODULE m = LoadLibraryA("WSOCK32.DLL");
    ASSERT_NE(m, 0u);
    void* handle = reinterpret_cast<void*>(m);
    for (const char* name : {"socket", "connect", "send", "recv", "accept", "bind", "listen", "select",
                             "closesocket", "htons", "inet_addr", "inet_ntoa", "gethostname",
                             "gethostbyname", "WSAStartup", "WSAGetLastError"}) {
        // dlsym on a handle also searches the libraries that one depends on, so finding a name
        // proves nothing by itself; dladdr then tells which file the symbol lives in.
        void* sym = dlsym(handle, name);
        if (!sym)
            continue; // not defined anywhere, so not by us
        Dl_info info{};
        ASSERT_NE(dladdr(sym, &info), 0) << name;
        EXPECT_EQ(std::string(info.dli_fname).find("libwsock32"), std::string::npos)
            << name << " comes from " << info.dli_fname;
    }
    FreeLibrary(m);
}

} // namespace
