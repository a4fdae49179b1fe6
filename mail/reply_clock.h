// One deadline at a time for the wait on the server: a timer on a window of
// its own (made on first use), so that its ticks never mix with the socket
// component's countdown. Its expiry runs from the message loop.
#pragma once

#include "platform/messages.h"

#include <chrono>
#include <cstdint>
#include <functional>

class TReplyClock {
public:
    explicit TReplyClock(std::function<void()> expired) : expired_(std::move(expired)) {}
    ~TReplyClock();
    TReplyClock(const TReplyClock&) = delete;
    TReplyClock& operator=(const TReplyClock&) = delete;

    // Starts the wait afresh; 0 or less starts none and ends a running one.
    void Start(std::int64_t ms);
    void Stop();
    bool Running() const { return running_; }

private:
    void Tick();
    void Arm(std::int64_t ms);
    void Disarm();

    std::function<void()> expired_;
    HWND window_ = 0;
    bool running_ = false;
    bool armed_ = false;
    std::chrono::steady_clock::time_point deadline_;
    // When the timer, while armed, next ticks.
    std::chrono::steady_clock::time_point tickAt_;
};
