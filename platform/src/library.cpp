/*
 * Maps library names and ordinals onto dlopen and dlsym. A bare name becomes a lower-case lib*.so
 * file name, tried in each search directory in turn until one loads. The handle is dlopen's own,
 * cast, so lookup and release cast it back. Exports are found by number in a table the library
 * itself carries.
 */
#include "platform/library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::atomic<std::uint32_t> g_errorMode{0};

// readlink, not std::filesystem: that would be the only user of its pages.
std::string programDir()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    // A full buffer may hold a cut-off path, so it counts as failure.
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof exe)
        return {};
    const std::string path(exe, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> searchDirs()
{
    std::vector<std::string> dirs;
    if (const char* env = std::getenv("SKRIVO_LIBRARY_PATH")) {
        std::string list = env;
        std::size_t start = 0;
        // Empty entries are skipped: "a::b" gives a and b, and start then passes the end, which
        // stops the loop.
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            if (end > start)
                dirs.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    std::string exeDir = programDir();
    if (!exeDir.empty()) {
        dirs.push_back(exeDir);
        dirs.push_back(exeDir + "/../lib/skrivo");
    }
    dirs.push_back(SKRIVO_LIBDIR);
    return dirs;
}

std::string fileNameFor(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Lower-cased first, so "Foo.DLL" also loses its suffix and becomes "libfoo.so".
    if (name.size() > 4 && name.ends_with(".dll"))
        name.resize(name.size() - 4);
    return "lib" + name + ".so";
}

void* open(const std::string& path)
{
    // Never unmapped: a lookup thread may still be running inside the library
    // when its last user lets go of it.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

} // namespace

HMODULE LoadLibraryA(const char* name)
{
    if (!name || !*name)
        return 0;
    std::string n = name;
    // A name with a slash is a path, opened as it stands, with no search or change of case.
    if (n.find('/') != std::string::npos)
        return reinterpret_cast<HMODULE>(open(n));
    std::string file = fileNameFor(n);
    if (file.find_first_of("/") != std::string::npos)
        return 0;
    for (const auto& dir : searchDirs()) {
        std::string path = dir + "/" + file;
        if (access(path.c_str(), R_OK) != 0)
            continue;
        // A file that fails to load does not end the search; the next directory is tried.
        if (void* h = open(path))
            return reinterpret_cast<HMODULE>(h);
    }
    return 0;
}

FARPROC GetProcAddress(HMODULE module, std::uintptr_t ordinal)
{
    if (!module || ordinal == 0 || ordinal > 0xFFFF)
        return nullptr;
    auto* table = reinterpret_cast<const OrdinalExport*>(
        dlsym(reinterpret_cast<void*>(module), SKRIVO_ORDINAL_SYMBOL));
    if (!table)
        return nullptr;
    // Ordinal 0 ends the table, which is why it is refused as a request above.
    for (; table->ordinal != 0; ++table)
        if (table->ordinal == ordinal)
            return table->proc;
    return nullptr;
}

bool FreeLibrary(HMODULE module)
{
    // This gives back one reference; the code stays mapped because of RTLD_NODELETE.
    return module && dlclose(reinterpret_cast<void*>(module)) == 0;
}

std::uint32_t SetErrorMode(std::uint32_t mode)
{
    return g_errorMode.exchange(mode);
}
