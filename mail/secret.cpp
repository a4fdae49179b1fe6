/*
 * Keeps the bytes in an anonymous mapping of whole pages, one per object. Append grows through
 * Reserve, which copies into a new mapping and has Release wipe and unmap the old one; a move
 * hands the mapping over and empties the source. Between calls data_ is either null, with size and
 * capacity 0, or holds a NUL at data_[size_].
 */
#include "mail/secret.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// With 4096-byte pages, 1 and 4096 both give 4096, and 4097 gives 8192.
std::size_t PageRounded(std::size_t n)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

} // namespace

void WipeBytes(void* bytes, std::size_t length)
{
    if (length != 0)
        explicit_bzero(bytes, length);
}

TSecret::TSecret(TSecret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{
}

TSecret& TSecret::operator=(TSecret&& other) noexcept
{
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void TSecret::Append(std::string_view bytes)
{
    if (bytes.empty())
        return;
    // One byte more for the NUL: a 4096-byte mapping takes 4095 bytes before it must grow.
    if (size_ + bytes.size() + 1 > capacity_)
        Reserve(size_ + bytes.size() + 1);
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    data_[size_] = '\0';
}

void TSecret::Truncate(std::size_t size)
{
    if (size >= size_)
        return;
    // The zeros also put the new NUL at data_[size].
    WipeBytes(data_ + size, size_ - size);
    size_ = size;
}

void TSecret::Reserve(std::size_t capacity)
{
    const std::size_t length = PageRounded(capacity);
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // As operator new without exceptions: out of memory ends the program.
    if (mapped == MAP_FAILED)
        std::abort();
    // Each is best effort: an older kernel or a low lock limit leaves the
    // wipe on release as the one guarantee.
    madvise(mapped, length, MADV_DONTDUMP);
    madvise(mapped, length, MADV_WIPEONFORK);
    mlock(mapped, length);
    char* grown = static_cast<char*>(mapped);
    if (data_)
        std::memcpy(grown, data_, size_ + 1);
    else
        grown[0] = '\0';
    // Release sets size_ to 0, so it is saved first.
    const std::size_t size = size_;
    Release();
    data_ = grown;
    size_ = size;
    capacity_ = length;
}

void TSecret::Release()
{
    if (!data_)
        return;
    // The whole mapping, not just size_ bytes, and before munmap takes it out of reach.
    WipeBytes(data_, capacity_);
    munlock(data_, capacity_);
    munmap(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}
