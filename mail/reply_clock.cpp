#include "mail/reply_clock.h"

#include <algorithm>
#include <limits>

namespace {
constexpr UINT_PTR kTimerId = 1;
} // namespace

TReplyClock::~TReplyClock()
{
    if (window_ != 0)
        DeallocateHWnd(window_);
}

void TReplyClock::Start(std::int64_t ms)
{
    Stop();
    if (ms <= 0)
        return;
    if (window_ == 0)
        window_ = AllocateHWnd([this](TMessage& m) {
            if (m.Msg == WM_TIMER && m.WParam == kTimerId)
                Tick();
        });
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    running_ = true;
    Arm(ms);
}

void TReplyClock::Stop()
{
    if (!running_)
        return;
    running_ = false;
    KillTimer(window_, kTimerId);
}

void TReplyClock::Arm(std::int64_t ms)
{
    const auto most = static_cast<std::int64_t>(std::numeric_limits<int>::max());
    SetTimer(window_, kTimerId, static_cast<UINT>(std::clamp<std::int64_t>(ms, 1, most)));
}

void TReplyClock::Tick()
{
    if (!running_)
        return;
    // A tick may come early or be one of a long wait cut into pieces.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() > 0) {
        Arm(left.count());
        return;
    }
    Stop();
    expired_();
}
