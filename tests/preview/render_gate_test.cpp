// The render gate: one render at a time, and only each page's newest
// request waits for it.
#include "render_gate.h"

#include <gtest/gtest.h>

#include <thread>

namespace preview {
namespace {

// Until the gate has this many requests waiting; a broken gate hangs here
// and the test's time limit reports it.
void untilWaiting(const RenderGate& gate, std::size_t count) {
    while (gate.waiting() != count) std::this_thread::yield();
}

TEST(RenderGate, ARequestNumberedNoHigherThanItsPagesNewestIsStaleOnArrival) {
    struct Arrival {
        const char* page;
        std::uint64_t number;
        bool runs;
    };
    const Arrival arrivals[] = {
        {"a", 1, true}, {"a", 1, false},  // the same request again
        {"a", 3, true}, {"a", 2, false},  // overtaken on the way
        {"b", 1, true},                   // another page counts for itself
        {"b", 2, true}, {"a", 4, true},
    };
    RenderGate gate;
    for (const auto& arrival : arrivals) {
        SCOPED_TRACE(std::string(arrival.page) + " " + std::to_string(arrival.number));
        EXPECT_EQ(gate.wait(arrival.page, arrival.number).has_value(), arrival.runs);
    }
}

TEST(RenderGate, AWaitingRequestLeavesAtOnceWhenANewerOneOfItsPageArrives) {
    RenderGate gate;
    std::optional<RenderGate::Turn> first = gate.wait("a", 1);
    ASSERT_TRUE(first);
    EXPECT_TRUE(gate.busy());

    bool secondRan = true;
    std::thread second([&] { secondRan = gate.wait("a", 2).has_value(); });
    untilWaiting(gate, 1);
    bool thirdRan = false;
    std::thread third([&] { thirdRan = gate.wait("a", 3).has_value(); });
    // The second answers while the first still renders: it is not queued.
    second.join();
    EXPECT_FALSE(secondRan);
    untilWaiting(gate, 1);

    first.reset();
    third.join();
    EXPECT_TRUE(thirdRan);
    EXPECT_FALSE(gate.busy());
}

TEST(RenderGate, RequestsOfOtherPagesWaitTheirTurn) {
    RenderGate gate;
    std::optional<RenderGate::Turn> first = gate.wait("a", 1);
    int ran = 0;
    std::mutex ranMutex;
    const auto request = [&](const char* page, std::uint64_t number) {
        return std::thread([&, page, number] {
            if (gate.wait(page, number)) {
                std::lock_guard lock(ranMutex);
                ++ran;
            }
        });
    };
    std::thread other = request("b", 1);
    untilWaiting(gate, 1);
    std::thread next = request("a", 2);
    untilWaiting(gate, 2);
    first.reset();
    other.join();
    next.join();
    EXPECT_EQ(ran, 2);
}

TEST(RenderGate, ForgetsThePagesHeardOfLeastRecentlyFirst) {
    RenderGate gate;
    ASSERT_TRUE(gate.wait("kept", 5));
    for (std::size_t i = 0; i < RenderGate::MaxPages; ++i) {
        ASSERT_TRUE(gate.wait("page " + std::to_string(i), 1));
        // Heard of again and again, so never the oldest.
        ASSERT_FALSE(gate.wait("kept", 5));
    }
    // Page 0 was forgotten, so its old number counts as new again.
    EXPECT_TRUE(gate.wait("page 0", 1));
    EXPECT_FALSE(gate.wait("kept", 5));
}

TEST(RenderGate, TheRenderHoldingTheSlotIsCancelledByANewerRequestOfItsPageOrAStop) {
    RenderGate gate(std::chrono::milliseconds(0));
    {
        std::optional<RenderGate::Turn> turn = gate.wait("a", 1);
        ASSERT_TRUE(turn);
        EXPECT_FALSE(turn->cancelled());
        // Another page waits its turn without stopping this one.
        std::thread other([&] { EXPECT_TRUE(gate.wait("b", 1)); });
        untilWaiting(gate, 1);
        EXPECT_FALSE(turn->cancelled());
        std::thread newer([&] { EXPECT_TRUE(gate.wait("a", 2)); });
        untilWaiting(gate, 2);
        EXPECT_TRUE(turn->cancelled());
        turn.reset();
        other.join();
        newer.join();
    }
    std::optional<RenderGate::Turn> turn = gate.wait("a", 3);
    ASSERT_TRUE(turn);
    EXPECT_FALSE(turn->cancelled());  // the next holder starts afresh
    std::thread waiting([&] { EXPECT_FALSE(gate.wait("b", 2)); });
    untilWaiting(gate, 1);
    gate.stop();
    waiting.join();
    EXPECT_TRUE(turn->cancelled());
    EXPECT_TRUE(turn->stopped());
    EXPECT_FALSE(gate.wait("c", 1));
}

TEST(RenderGate, ARenderWithinItsGraceIsNotCancelledByANewerRequest) {
    RenderGate gate(std::chrono::hours(1));
    std::optional<RenderGate::Turn> turn = gate.wait("a", 1);
    ASSERT_TRUE(turn);
    turn->renderStarts();
    std::thread newer([&] { EXPECT_TRUE(gate.wait("a", 2)); });
    untilWaiting(gate, 1);
    EXPECT_FALSE(turn->cancelled());
    EXPECT_FALSE(turn->stopped());
    turn.reset();
    newer.join();
}

}  // namespace
}  // namespace preview
