// TSecret: bytes of a password or token. They live in pages of their own
// that a core dump leaves out, a forked child gets zeroed and the kernel
// keeps out of swap when it may; every byte is wiped before its memory goes.
// Move-only, so that no stray copy is left behind.
#pragma once

#include <cstddef>
#include <string_view>

class TSecret {
public:
    TSecret() = default;
    explicit TSecret(std::string_view bytes) { Append(bytes); }
    ~TSecret() { Release(); }
    TSecret(TSecret&& other) noexcept;
    TSecret& operator=(TSecret&& other) noexcept;
    TSecret(const TSecret&) = delete;
    TSecret& operator=(const TSecret&) = delete;

    void Append(std::string_view bytes);
    void Append(char byte) { Append(std::string_view(&byte, 1)); }
    // Keeps the first `size` bytes and wipes the rest.
    void Truncate(std::size_t size);
    // Wipes the bytes; the memory stays for reuse.
    void Clear() { Truncate(0); }

    std::string_view View() const { return {data_ ? data_ : "", size_}; }
    // NUL-terminated, for C interfaces that want a string.
    const char* CStr() const { return data_ ? data_ : ""; }
    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }

private:
    void Reserve(std::size_t capacity);
    void Release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // bytes of the mapping; one always holds the NUL
};

// Overwrites memory in a way the compiler may not drop.
void WipeBytes(void* bytes, std::size_t length);
