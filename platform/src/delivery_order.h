// When one thread's posted items and timer ticks may be handled.
//
// An item is handled in a pass of the event loop begun after its post, as
// Qt's posted events are, so that a loop told to stop handles nothing posted
// in its last pass; an item from another thread has no place among the
// owner's passes and is due in the pass its wake-up comes in. A tick that
// comes due while anything posted to its window waits is held back, as
// WM_TIMER is on Windows, and delivered once when nothing waits any more.
//
// Used on the owner thread only, so it needs no lock.
#pragma once

#include "platform/messages.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace message_window __attribute__((visibility("hidden"))) {

class DeliveryOrder {
public:
    using Stamp = std::uint64_t;
    static constexpr Stamp kFromAnotherThread = 0;

    // The stamp of an item the owner thread posts now.
    Stamp OwnPost() const { return passes_; }
    void PassBegins() { ++passes_; }
    bool Due(Stamp posted) const { return posted < passes_; }

    // A tick of `wnd`'s timer `id` came: true to deliver it now, false when it
    // is held back for what is posted to the window.
    bool TickNow(HWND wnd, UINT_PTR id, bool postedWaiting)
    {
        if (!postedWaiting) {
            Forget(wnd, id);
            return true;
        }
        if (std::find(held_.begin(), held_.end(), Tick{wnd, id}) == held_.end())
            held_.push_back({wnd, id});
        return false;
    }

    // The oldest tick held for `wnd`, taken out; 0 while anything posted to
    // it waits or when none is held.
    UINT_PTR TakeHeld(HWND wnd, bool postedWaiting)
    {
        if (postedWaiting)
            return 0;
        auto it = std::find_if(held_.begin(), held_.end(), [wnd](const Tick& t) { return t.first == wnd; });
        if (it == held_.end())
            return 0;
        const UINT_PTR id = it->second;
        held_.erase(it);
        return id;
    }

    // A held tick goes when its timer is killed or restarted.
    void Forget(HWND wnd, UINT_PTR id) { std::erase(held_, Tick{wnd, id}); }
    void ForgetWindow(HWND wnd)
    {
        std::erase_if(held_, [wnd](const Tick& t) { return t.first == wnd; });
    }

private:
    using Tick = std::pair<HWND, UINT_PTR>;

    // Passes begun on the owner thread; an item is due once the count has
    // grown past its stamp.
    Stamp passes_ = 1;
    std::vector<Tick> held_; // in the order they came due
};

} // namespace message_window
