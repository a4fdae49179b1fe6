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
    if (ms <= 0) {
        Stop();
        return;
    }
    if (window_ == 0)
        window_ = AllocateHWnd([this](TMessage& m) {
            if (m.Msg == WM_TIMER && m.WParam == kTimerId)
                Tick();
        });
    const auto now = std::chrono::steady_clock::now();
    deadline_ = now + std::chrono::milliseconds(ms);
    running_ = true;
    // Every reply starts a wait: a timer already set to tick no later than
    // the new deadline is kept, and its tick sets it for what is left.
    if (armed_ && tickAt_ <= deadline_)
        return;
    Arm(ms);
}

void TReplyClock::Stop()
{
    // The timer stays set: the next wait may keep it, and a tick with no
    // wait running takes it down.
    running_ = false;
}

void TReplyClock::Disarm()
{
    if (!armed_)
        return;
    armed_ = false;
    KillTimer(window_, kTimerId);
}

void TReplyClock::Arm(std::int64_t ms)
{
    const auto most = static_cast<std::int64_t>(std::numeric_limits<int>::max());
    const std::int64_t period = std::clamp<std::int64_t>(ms, 1, most);
    tickAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
    armed_ = true;
    SetTimer(window_, kTimerId, static_cast<UINT>(period));
}

void TReplyClock::Tick()
{
    if (!running_) {
        Disarm();
        return;
    }
    // A tick may come early, be one of a long wait cut into pieces, or have
    // been set for a wait that a later one replaced.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() > 0) {
        Arm(left.count());
        return;
    }
    Stop();
    Disarm();
    expired_();
}
