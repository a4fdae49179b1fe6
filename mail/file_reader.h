// A file read front to back through the system's own calls. The C++ file
// streams would do, but their first use builds the library's whole locale
// (every facet, narrow and wide), and std::filesystem brings pages of its
// own: code and data a send never needs otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TFileReader {
public:
    TFileReader() = default;
    explicit TFileReader(const std::string& path) { Open(path); }
    ~TFileReader();
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;

    // False when the file cannot be opened.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }

    // Up to `count` bytes; fewer only at the end of the file or after a
    // read error, which Bad() then tells. Nothing from a file not open.
    std::size_t Read(char* buffer, std::size_t count);
    bool Bad() const { return bad_; }

    // Hands `visit` the rest of the file in pieces of `size` bytes read into
    // `block` (the last one shorter, maybe empty), until it returns false or
    // the file ends. False when the file is not open.
    template <class Visit>
    bool ForEachBlock(char* block, std::size_t size, Visit visit)
    {
        if (!IsOpen())
            return false;
        for (;;) {
            const std::size_t n = Read(block, size);
            if (!visit(block, n) || n < size)
                return true;
        }
    }

    // The size from here to the end, by seeking there and back, so that
    // what cannot seek (a pipe) tells none: -1.
    std::int64_t Size();

private:
    int fd_ = -1;
    bool bad_ = false;
};

// What stat() says, symbolic links followed: a directory; the size of a
// regular file (0 for anything else or what cannot be looked at).
bool IsDirectory(const std::string& path);
std::uint64_t RegularFileSize(const std::string& path);
