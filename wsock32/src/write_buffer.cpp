/*
 * Handles the appends that do not simply fit behind the stored bytes, and frees space from the
 * front as bytes are sent.
 */
#include "write_buffer.h"

#include <algorithm>
#include <cstring>

namespace wsock32 {

std::size_t WriteBuffer::appendSlow(const char* bytes, std::size_t count)
{
    count = std::min(count, room());
    if (count == 0)
        return 0;
    if (!storage_)
        storage_ = std::make_unique_for_overwrite<char[]>(kCapacity);
    // room() also counts the space freed before head_, so sliding the bytes down makes `count`
    // fit.
    if (tail_ + count > kCapacity) {
        std::memmove(storage_.get(), storage_.get() + head_, size());
        tail_ -= head_;
        head_ = 0;
    }
    std::memcpy(storage_.get() + tail_, bytes, count);
    tail_ += count;
    return count;
}

void WriteBuffer::consume(std::size_t count)
{
    head_ += std::min(count, size());
    if (head_ == tail_)
        head_ = tail_ = 0;
}

} // namespace wsock32
