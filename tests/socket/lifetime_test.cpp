// Destroying a component while the library still works for it.
#include "socket_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace std::chrono_literals;

TEST(Lifetime, DestroyingAComponentWithAPendingLookupDeliversNothingAfterwards)
{
    UseTestHosts();
    struct Case {
        const char* name;
        std::string host;
        bool otherStarted; // the library stays started for another component
    };
    for (const Case& c : {Case{"never answers", kSlowHost, false},
                          Case{"answers soon", kMailHost, false},
                          Case{"never answers, library still in use", kSlowHost, true},
                          Case{"answers soon, library still in use", kMailHost, true}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TVelkSocket> other;
        if (c.otherStarted) {
            other = std::make_unique<TVelkSocket>(nullptr);
            ASSERT_TRUE(other->StartWinsock());
        }
        auto delivered = std::make_shared<int>(0);
        // Destroyed before, at and after the moment the answer comes.
        for (int round = 0; round < 10; ++round) {
            auto s = std::make_unique<TVelkSocket>(nullptr);
            ASSERT_TRUE(s->StartWinsock());
            s->OnHostResolved = [delivered](TObject*) { ++*delivered; };
            s->OnTimeout = [delivered](TObject*) { ++*delivered; };
            s->TimeoutArp = 1;
            s->CreateSocket();
            s->ResolveHost(c.host);
            ASSERT_NE(s->LookupHandle, 0u);
            std::this_thread::sleep_for(std::chrono::milliseconds(round));
            s.reset();
        }
        PumpFor(1500ms);
        EXPECT_EQ(*delivered, 0);
        // The library still works for the component that remains.
        if (other) {
            other->CreateSocket();
            EXPECT_EQ(other->LastError, 0);
            other->Close();
        }
    }
}

TEST(Lifetime, DestroyingAConnectedComponentEndsItsConnection)
{
    for (bool otherStarted : {false, true}) {
        SCOPED_TRACE(otherStarted ? "library still in use by another component" : "library ends with it");
        // Another component keeps the library started, as the program's
        // own does while progress windows come and go.
        std::unique_ptr<TVelkSocket> other;
        if (otherStarted) {
            other = std::make_unique<TVelkSocket>(nullptr);
            ASSERT_TRUE(other->StartWinsock());
        }
        LoopbackListener listener;
        auto s = std::make_unique<TVelkSocket>(nullptr);
        ASSERT_TRUE(s->StartWinsock());
        EventLog log(*s);
        ConnectTo(*s, listener.port());
        Fd peer(listener.accept());
        ASSERT_TRUE(peer.valid());
        ASSERT_TRUE(log.WaitFor("Connect"));
        const char line[] = "QUIT\r\n";
        ASSERT_EQ(s->SendBuf(line, 6), 6);
        s.reset();
        // The peer gets what was sent, then the end of the connection.
        std::string got;
        EXPECT_TRUE(PumpUntil([&] { return !DrainInto(peer.get(), got); }, 5s)) << "the connection stayed open";
        EXPECT_EQ(got, "QUIT\r\n");
    }
}
