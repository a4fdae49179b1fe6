// Loading, starting, cleaning up and releasing the sockets library. The
// platform loader is wrapped at link time: every call is logged and passed on.
#include "socket_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
// The linker's wrap option sends calls to the mangled loader names into the __wrap_ functions
// below, while the __real_ names reach the original. The names are spelled out in mangled form, so
// extern "C" must keep the compiler from mangling them again. The trailing letters encode the
// parameter types, so changing a loader signature means renaming both halves of its pair.
HMODULE __real__Z12LoadLibraryAPKc(const char* name);
FARPROC __real__Z14GetProcAddressmm(HMODULE module, std::uintptr_t ordinal);
bool __real__Z11FreeLibrarym(HMODULE module);
}

namespace {

// One log serves all the tests, and set-up steps write to it too. A test therefore clears it just
// before the call it wants to observe.
struct LoaderLog {
    std::vector<std::string> loads;
    std::vector<HMODULE> loaded;
    // A lookup is logged whether or not it succeeds, so after a refused load the last ordinal here
    // is the missing one.
    std::vector<std::uintptr_t> ordinals;
    std::vector<HMODULE> freed;
    // Loader calls and WSACleanup, in the order they happened.
    std::vector<std::string> order;
    // While set, the lookup of WSAStartup hands out a recording pass-through.
    bool recordStartup = false;
    std::vector<winsock::WORD> startupVersions;

    // Assigning a fresh object also switches recordStartup off, so a test that wants the recording
    // sets the flag after clearing.
    void clear() { *this = LoaderLog{}; }
} g_log;

// The real lookup, for checks that must not show up in the log.
FARPROC RealEntry(HMODULE module, std::uint16_t ordinal)
{
    return __real__Z14GetProcAddressmm(module, ordinal);
}

std::vector<std::uintptr_t> OrdinalsUpTo(std::size_t count)
{
    // The count must not exceed the table size. It is a count and not an index: to include the
    // entry at index 5, pass 6.
    return {kWinsockOrdinals.begin(), kWinsockOrdinals.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Filled by the wrapped lookup at the moment it hands out RecordingStartup, so it is set before
// that pass-through can be called through the table.
winsock::WSAStartup_t g_realStartup = nullptr;

int RecordingStartup(winsock::WORD version, winsock::WSADATA* data)
{
    g_log.startupVersions.push_back(version);
    return g_realStartup(version, data);
}

} // namespace

extern "C" {
HMODULE __wrap__Z12LoadLibraryAPKc(const char* name)
{
    // The real call runs first because its handle is logged as well. A failed load adds a 0, which
    // keeps loads and loaded in step index by index.
    HMODULE h = __real__Z12LoadLibraryAPKc(name);
    // Building a std::string from a null pointer is undefined, so a null name is logged as an
    // empty one.
    g_log.loads.emplace_back(name ? name : "");
    g_log.loaded.push_back(h);
    g_log.order.push_back("LoadLibraryA");
    return h;
}

FARPROC __wrap__Z14GetProcAddressmm(HMODULE module, std::uintptr_t ordinal)
{
    g_log.ordinals.push_back(ordinal);
    FARPROC proc = __real__Z14GetProcAddressmm(module, ordinal);
    // Without the check on proc, a library that lacks this entry would seem to have it, because
    // the pass-through would be returned in place of null.
    if (ordinal == 115 && proc && g_log.recordStartup) {
        g_realStartup = reinterpret_cast<winsock::WSAStartup_t>(proc);
        return reinterpret_cast<FARPROC>(&RecordingStartup);
    }
    return proc;
}

bool __wrap__Z11FreeLibrarym(HMODULE module)
{
    // The log entry comes before the real release, so the order list shows when the release was
    // asked for, even if it fails.
    g_log.freed.push_back(module);
    g_log.order.push_back("FreeLibrary");
    return __real__Z11FreeLibrarym(module);
}
}

TEST(Binding, FirstStartLoadsTheDefaultLibraryResolvesEveryEntryAndStartsVersion11)
{
    TVelkSocket s(nullptr);
    EXPECT_FALSE(s.WinsockLoaded);
    EXPECT_FALSE(s.WinsockStarted);

    g_log.clear();
    ASSERT_TRUE(s.StartWinsock());
    EXPECT_TRUE(s.WinsockLoaded);
    EXPECT_TRUE(s.WinsockStarted);

    // This must be an ASSERT: loaded[0] is read two lines down and exists only if a load was
    // logged.
    ASSERT_EQ(g_log.loads, std::vector<std::string>{"WSOCK32.DLL"});
    EXPECT_NE(s.LibHandle, 0u);
    EXPECT_EQ(s.LibHandle, g_log.loaded[0]);
    // By ordinal, all 46, in table order.
    EXPECT_EQ(g_log.ordinals, OrdinalsUpTo(kWinsockOrdinals.size()));
    for (std::size_t i = 0; i < kWinsockOrdinals.size(); ++i) {
        SCOPED_TRACE("ordinal " + std::to_string(kWinsockOrdinals[i]));
        EXPECT_NE(WinsockEntries[i], nullptr);
        // RealEntry asks the real loader, so the expected address does not depend on the wrapper
        // that served the component.
        EXPECT_EQ(WinsockEntries[i], RealEntry(s.LibHandle, kWinsockOrdinals[i]));
    }
    EXPECT_TRUE(g_log.freed.empty());

    // The version word holds the major number in the low byte and the minor in the high byte, so
    // 1.1 is 0x0101.
    EXPECT_EQ(s.WsaData.wVersion, 0x0101);
    EXPECT_FALSE(s.WinsockDescription.empty());
    EXPECT_EQ(s.WinsockDescription, std::string(s.WsaData.szDescription));
    EXPECT_EQ(s.WinsockStatus, std::string(s.WsaData.szSystemStatus));
    // The component keeps the count as a signed 16-bit number, so the expected value gets the same
    // cast: 65535 would compare as -1.
    EXPECT_EQ(s.WinsockMaxSockets, static_cast<std::int16_t>(s.WsaData.iMaxSockets));

    // Started for real: the library hands out sockets.
    s.CreateSocket();
    EXPECT_EQ(s.LastError, 0);
    EXPECT_NE(s.SocketHandle, winsock::INVALID_SOCKET);
    s.Close();
}

TEST(Binding, StartWinsockAsksForVersion11)
{
    SavedEntryTable restore; // the recording entry goes with the test
    TVelkSocket s(nullptr);
    g_log.clear();
    // The order matters on both sides: clear would reset the flag, and the lookup inside
    // StartWinsock is what reads it.
    g_log.recordStartup = true;
    ASSERT_TRUE(s.StartWinsock());
    EXPECT_EQ(g_log.startupVersions, std::vector<winsock::WORD>{0x0101});
    s.UnloadWinsock();
    // Clearing also drops recordStartup, so loads in later tests get the real entry again.
    g_log.clear();
}

TEST(Binding, StartWinsockOnAStartedInstanceCallsNeitherTheLoaderNorWSAStartup)
{
    TVelkSocket s(nullptr);
    ASSERT_TRUE(s.StartWinsock());
    HMODULE handle = s.LibHandle;
    // Installed after the first start, so it counts only what the second one does. A reload would
    // overwrite its entry in the table, which is what installed() detects.
    StartupCounter startup;
    // WSAStartup would write the record again.
    std::strcpy(s.WsaData.szDescription, "left alone");

    g_log.clear();
    EXPECT_TRUE(s.StartWinsock());
    EXPECT_EQ(startup.calls(), 0);
    EXPECT_TRUE(startup.installed()) << "the table was loaded again";
    EXPECT_TRUE(g_log.loads.empty());
    EXPECT_TRUE(g_log.ordinals.empty());
    EXPECT_EQ(s.LibHandle, handle);
    EXPECT_STREQ(s.WsaData.szDescription, "left alone");
    EXPECT_TRUE(s.WinsockStarted);
}

TEST(Binding, StartWinsockOnALoadedInstanceStartsWithoutLoadingAgain)
{
    TVelkSocket s(nullptr);
    ASSERT_TRUE(s.LoadWinsock(""));
    EXPECT_FALSE(s.WinsockStarted);
    // The counter goes in between loading and starting. Any earlier, and LoadWinsock would have
    // replaced it while filling the table.
    StartupCounter startup;

    g_log.clear();
    EXPECT_TRUE(s.StartWinsock());
    EXPECT_EQ(startup.calls(), 1);
    EXPECT_TRUE(g_log.loads.empty());
    EXPECT_TRUE(s.WinsockStarted);
}

TEST(Binding, EndingAStartedInstanceCleansUpAndThenReleasesTheLibrary)
{
    struct Way {
        const char* name;
        bool destroy; // or UnloadWinsock, what writing False does
    };
    for (const Way way : {Way{"UnloadWinsock", false}, Way{"destruction", true}}) {
        SCOPED_TRACE(way.name);
        auto s = std::make_unique<TVelkSocket>(nullptr);
        ASSERT_TRUE(s->StartWinsock());
        HMODULE handle = s->LibHandle;
        CleanupCounter cleanup;
        // The hook writes to the same list as the wrapped FreeLibrary, which makes the order of
        // the two calls comparable. WSACleanup lives in the library, so it has to run before the
        // release.
        CleanupCounter::onCall = [] { g_log.order.push_back("WSACleanup"); };

        g_log.clear();
        if (way.destroy) {
            s.reset();
        } else {
            s->UnloadWinsock();
            EXPECT_FALSE(s->WinsockStarted);
            EXPECT_FALSE(s->WinsockLoaded);
        }
        EXPECT_EQ(cleanup.calls(), 1);
        EXPECT_EQ(g_log.order, (std::vector<std::string>{"WSACleanup", "FreeLibrary"}));
        EXPECT_EQ(g_log.freed, std::vector<HMODULE>{handle});

        // Once unloaded, neither a second unload nor destruction releases anything.
        g_log.clear();
        // In the destruction round s is already empty and this block is skipped. The cleanup
        // counter is not touched by clearing the log, so the total expected below is still 1.
        if (s) {
            s->UnloadWinsock();
            s.reset();
        }
        EXPECT_EQ(cleanup.calls(), 1);
        EXPECT_TRUE(g_log.order.empty());
    }
}

TEST(Binding, UnloadWinsockOnAFreshInstanceDoesNothing)
{
    TVelkSocket s(nullptr);
    CleanupCounter cleanup;
    g_log.clear();
    s.UnloadWinsock();
    EXPECT_EQ(cleanup.calls(), 0);
    EXPECT_TRUE(g_log.order.empty());
    EXPECT_FALSE(s.WinsockLoaded);
    EXPECT_FALSE(s.WinsockStarted);
}

TEST(Binding, ALibraryLackingAnyOneEntryIsRefusedAndReleased)
{
    struct Case {
        const char* library;
        std::uint16_t missing;
    };
    for (const Case c : {Case{"WSOCK32_MISSING57.DLL", 57}, Case{"WSOCK32_WITHOUT1.DLL", 1},
                         Case{"WSOCK32_WITHOUT116.DLL", 116}}) {
        SCOPED_TRACE(c.library);
        // Declared before the component, so the table is put back only after the component is
        // gone. Its saved() entries also serve below as the state before the load.
        SavedEntryTable restore; // the failed load leaves its entries behind
        TVelkSocket s(nullptr);

        g_log.clear();
        EXPECT_FALSE(s.LoadWinsock(c.library));
        EXPECT_FALSE(s.WinsockLoaded);
        ASSERT_EQ(g_log.loaded.size(), 1u);
        HMODULE h = g_log.loaded[0];
        ASSERT_NE(h, 0u) << "test library not built beside the test";
        EXPECT_EQ(g_log.freed, std::vector<HMODULE>{h});

        // Resolved in table order up to the missing entry, then no further.
        std::size_t missingAt = 0;
        // The search has no end check, so each case must name an ordinal that is in the table. If
        // the missing one sat at index 5, six lookups would be expected, the failing one included.
        while (kWinsockOrdinals[missingAt] != c.missing)
            ++missingAt;
        EXPECT_EQ(g_log.ordinals, OrdinalsUpTo(missingAt + 1));

        // The entries before it stay in the table; the later ones are untouched.
        HMODULE again = __real__Z12LoadLibraryAPKc(c.library);
        ASSERT_NE(again, 0u);
        for (std::size_t i = 0; i < kWinsockOrdinals.size(); ++i) {
            SCOPED_TRACE("ordinal " + std::to_string(kWinsockOrdinals[i]));
            if (i < missingAt) {
                EXPECT_EQ(WinsockEntries[i], RealEntry(again, kWinsockOrdinals[i]));
                // Differing from the saved entry proves that the failed load wrote this one, and
                // that it is not a leftover from an earlier library.
                EXPECT_NE(WinsockEntries[i], restore.saved()[i]);
            } else {
                EXPECT_EQ(WinsockEntries[i], restore.saved()[i]);
            }
        }
        // Balances the extra load made for the comparison.
        __real__Z11FreeLibrarym(again);

        // Nothing to release once more at the end.
        g_log.clear();
        s.UnloadWinsock();
        EXPECT_TRUE(g_log.freed.empty());
    }
}

TEST(Binding, AMissingLibraryFailsTheLoadWithNothingToRelease)
{
    TVelkSocket s(nullptr);
    g_log.clear();
    EXPECT_FALSE(s.LoadWinsock("NO_SUCH_LIBRARY.DLL"));
    EXPECT_FALSE(s.WinsockLoaded);
    // With no module handle the load stops before the first lookup, and there is no handle to give
    // back.
    EXPECT_TRUE(g_log.ordinals.empty());
    EXPECT_TRUE(g_log.freed.empty());
}

TEST(Binding, ALibraryNameLongerThan255CharactersIsLoadedByItsFirst255)
{
    const std::string file = "/libwsock32.so";
    std::string name = ProgramDir();
    // Each "/." lengthens the path by two without changing the directory it names. The file part
    // has 14 characters, so a directory of 100 grows to 240, and the single slash after the loop
    // brings it to 241, or 255 in total. The program directory itself may have at most 241.
    while (name.size() + file.size() + 2 <= 255)
        name += "/.";
    if (name.size() + file.size() < 255)
        name += "/";
    name += file;
    ASSERT_EQ(name.size(), 255u);
    const std::string full = name + std::string(45, '#');
    ASSERT_EQ(full.size(), 300u);
    // The whole name names no file, so only the cut one can load.
    ASSERT_EQ(__real__Z12LoadLibraryAPKc(full.c_str()), 0u);

    TVelkSocket s(nullptr);
    g_log.clear();
    EXPECT_TRUE(s.LoadWinsock(full));
    EXPECT_TRUE(s.WinsockLoaded);
    // The log holds the name as the loader received it, so this shows exactly where the component
    // cut it.
    EXPECT_EQ(g_log.loads, std::vector<std::string>{name});
    EXPECT_EQ(g_log.ordinals, OrdinalsUpTo(kWinsockOrdinals.size()));
    EXPECT_TRUE(s.StartWinsock());
}
