// The order rule alone: which posted items a pass may hand over, and which
// ticks wait behind posted messages.
#include "src/delivery_order.h"

#include <gtest/gtest.h>

namespace {

using message_window::DeliveryOrder;

// DeliveryOrder is driven by hand here, with no window or event loop. OwnPost marks an item with
// the current pass, and Due lets it through once PassBegins has been called after it. TickNow
// either lets a tick go at once or holds it under its window and timer id; TakeHeld later hands
// out the held ids one at a time, and 0 when it has none to give.
TEST(DeliveryOrder, AnItemIsDueOnlyInAPassBegunAfterItsPost)
{
    DeliveryOrder order;
    const auto before = order.OwnPost();
    EXPECT_FALSE(order.Due(before)) << "handled in the pass it was posted in";
    order.PassBegins();
    const auto during = order.OwnPost();
    EXPECT_TRUE(order.Due(before));
    EXPECT_FALSE(order.Due(during));
    order.PassBegins();
    EXPECT_TRUE(order.Due(during));
    EXPECT_TRUE(order.Due(DeliveryOrder::kFromAnotherThread)) << "another thread's post waits for no pass";
}

// Made-up handles with no window behind them; the rule only has to tell them apart.
constexpr HWND kA = 0x100;
constexpr HWND kB = 0x101;

TEST(DeliveryOrder, ATickWaitsBehindPostedItemsAndComesOnce)
{
    DeliveryOrder order;
    EXPECT_TRUE(order.TickNow(kA, 1, false));
    EXPECT_EQ(order.TakeHeld(kA, false), 0u) << "a tick delivered at once is not held too";

    EXPECT_FALSE(order.TickNow(kA, 1, true));
    EXPECT_FALSE(order.TickNow(kA, 1, true)) << "a second tick of a held timer";
    EXPECT_FALSE(order.TickNow(kA, 2, true));
    EXPECT_FALSE(order.TickNow(kB, 1, true));
    EXPECT_EQ(order.TakeHeld(kA, true), 0u) << "given while something posted still waits";
    // Ids 1, 1 and 2 were offered for this window, so 1 and 2 come out, in the order they were
    // held.
    EXPECT_EQ(order.TakeHeld(kA, false), 1u);
    EXPECT_EQ(order.TakeHeld(kA, false), 2u);
    EXPECT_EQ(order.TakeHeld(kA, false), 0u) << "the held tick came twice";
    EXPECT_EQ(order.TakeHeld(kB, false), 1u) << "another window's tick";
}

TEST(DeliveryOrder, AHeldTickGoesWithItsTimerOrWindow)
{
    struct Case {
        const char* what;
        void (*drop)(DeliveryOrder&);
        // The id the first TakeHeld should still give for kA, 0 for none.
        UINT_PTR leftForA;
    };
    const Case cases[] = {
        {"timer killed or restarted", [](DeliveryOrder& o) { o.Forget(kA, 1); }, 2},
        {"window destroyed", [](DeliveryOrder& o) { o.ForgetWindow(kA); }, 0},
        {"a tick that comes with nothing waiting", [](DeliveryOrder& o) { EXPECT_TRUE(o.TickNow(kA, 1, false)); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeliveryOrder order;
        order.TickNow(kA, 1, true);
        order.TickNow(kA, 2, true);
        order.TickNow(kB, 1, true);
        // Each drop acts on the same three held ticks, so whatever is missing afterwards is its
        // doing.
        c.drop(order);
        EXPECT_EQ(order.TakeHeld(kA, false), c.leftForA);
        EXPECT_EQ(order.TakeHeld(kA, false), 0u);
        EXPECT_EQ(order.TakeHeld(kB, false), 1u) << "another window's tick went too";
    }
}

} // namespace
