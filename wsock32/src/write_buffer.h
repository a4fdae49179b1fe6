// A socket's outgoing bytes not yet handed to the kernel. Small sends are
// gathered here so that they cost a copy instead of a system call.
#pragma once

#include <cstddef>
#include <memory>

namespace wsock32 {

class WriteBuffer {
public:
    static constexpr std::size_t kCapacity = 256 * 1024;

    std::size_t size() const { return tail_ - head_; }
    bool empty() const { return head_ == tail_; }
    std::size_t room() const { return kCapacity - size(); }
    const char* data() const { return storage_.get() + head_; }

    // Takes at most room() bytes; returns how many it took.
    std::size_t append(const char* bytes, std::size_t count);
    void consume(std::size_t count);
    void clear() { head_ = tail_ = 0; }

private:
    std::unique_ptr<char[]> storage_; // allocated on first use
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

} // namespace wsock32
