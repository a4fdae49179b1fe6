// A socket's outgoing bytes not yet handed to the kernel. Small sends are
// gathered here so that they cost a copy instead of a system call.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace wsock32 {

class WriteBuffer {
public:
    static constexpr std::size_t kCapacity = 256 * 1024;

    std::size_t size() const { return tail_ - head_; }
    bool empty() const { return head_ == tail_; }
    std::size_t room() const { return kCapacity - size(); }
    const char* data() const { return storage_.get() + head_; }

    // Takes at most room() bytes; returns how many it took. Inline for the
    // common case, a line that fits behind what is there.
    std::size_t append(const char* bytes, std::size_t count)
    {
        if (storage_ && count <= kCapacity - tail_) {
            std::memcpy(storage_.get() + tail_, bytes, count);
            tail_ += count;
            return count;
        }
        return appendSlow(bytes, count);
    }
    void consume(std::size_t count);
    void clear() { head_ = tail_ = 0; }

private:
    std::size_t appendSlow(const char* bytes, std::size_t count);

    std::unique_ptr<char[]> storage_; // allocated on first use
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

} // namespace wsock32
