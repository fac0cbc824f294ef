#include "zemkit/dispatch.hpp"

#include "dispatch/busy_machine_wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace zem {
namespace {

// Every test runs with time sped up a thousand times: 60 s of the kit's time is 60 ms.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { Clock::setScale(1000.0); }
    void TearDown() override {
        MainQueue::runFor(1ms); // leave no ready work for the next test
        Clock::setScale(1.0);
    }
};

TEST_F(Dispatch, MainQueueRunsWorkFromAnyThreadInOrderOnTheRunningThread) {
    constexpr int perThread = 200;
    std::vector<int> seen[2];
    std::atomic<int> done = 0;
    std::atomic<bool> offThread = false;
    const auto runner = std::this_thread::get_id();
    auto producer = [&](int id) {
        for (int i = 0; i < perThread; ++i) {
            MainQueue::async([&, id, i] {
                offThread = offThread || std::this_thread::get_id() != runner;
                seen[id].push_back(i);
                ++done;
            });
        }
    };
    std::thread a(producer, 0), b(producer, 1);
    a.join();
    b.join();
    ASSERT_TRUE(MainQueue::runUntil([&] { return done == 2 * perThread; }, 10s));
    EXPECT_FALSE(offThread);
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), std::size_t(perThread));
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    }
    EXPECT_TRUE(MainQueue::isCurrent());
}

TEST_F(Dispatch, RunUntilGivesUpAfterItsTimeout) {
    const auto start = Clock::now();
    EXPECT_FALSE(MainQueue::runUntil([] { return false; }, 2s));
    EXPECT_GE(Clock::now() - start, 2s);
}

// A run whose span is over before the thread looks at the queue (a span of 0 stands for a
// thread held off the processor) still runs what was ready then: work queued and timers due;
// what that work posts in turn waits for the next run.
struct LastLook {
    const char* name;
    std::function<void()> run;
};

class LastLooks : public Dispatch, public ::testing::WithParamInterface<LastLook> {};

TEST_P(LastLooks, RunWhatWasReadyAtTheDeadlineAndNothingItPosts) {
    const auto ran = std::make_shared<std::vector<int>>(); // outlives a run that left work behind
    MainQueue::async([ran] {
        ran->push_back(1);
        MainQueue::async([ran] { ran->push_back(3); });
    });
    MainQueue::asyncAfter(0s, [ran] { ran->push_back(2); });
    GetParam().run();
    EXPECT_EQ(*ran, (std::vector<int>{1, 2}));
    MainQueue::runFor(1ms);
    EXPECT_EQ(*ran, (std::vector<int>{1, 2, 3}));
}

// A handler that posts itself again does not keep the run from returning.
TEST_P(LastLooks, ReturnWhileAHandlerKeepsPostingItself) {
    constexpr int cap = 5'000'000; // without a bound on the last look the run stops only here
    int ran = 0;
    std::function<void()> again = [&] {
        if (++ran < cap) {
            MainQueue::async(again);
        }
    };
    MainQueue::async(again);
    GetParam().run();
    EXPECT_LE(ran, 2);
    ran = cap; // ends the chain at its next step
    MainQueue::runFor(1ms);
}

INSTANTIATE_TEST_SUITE_P(Runs, LastLooks,
                         ::testing::Values(LastLook{"RunFor", [] { MainQueue::runFor(0s); }},
                                           LastLook{"RunUntil",
                                                    [] {
                                                        EXPECT_FALSE(MainQueue::runUntil(
                                                            [] { return false; }, 0s));
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The condition is looked at after each item of the last look, too.
TEST_F(Dispatch, RunUntilHoldsWhenWorkReadyAtItsDeadlineMeetsTheCondition) {
    const auto done = std::make_shared<bool>(false);
    MainQueue::async([done] { *done = true; });
    EXPECT_TRUE(MainQueue::runUntil([done] { return *done; }, 0s));
}

// A main thread held up far beyond a wait's limit (as a loaded machine holds it off the
// processor) does not make the wait fail while the work it waits for is still on its way; a
// condition that never comes fails all the same.
TEST_F(Dispatch, AWaitOnABusyMachineOutlastsAStallButNotAConditionThatNeverComes) {
    const auto done = std::make_shared<bool>(false);
    MainQueue::async([done] {
        std::this_thread::sleep_for(20ms); // 20 s of kit time
        MainQueue::async([done] { MainQueue::async([done] { *done = true; }); });
    });
    EXPECT_TRUE(testing::runUntilOnABusyMachine([done] { return *done; }, 5s));
    EXPECT_FALSE(testing::runUntilOnABusyMachine([] { return false; }, 2s));
}

TEST_F(Dispatch, AsyncAfterRunsInOrderOfDueTimeAndNotBefore) {
    std::vector<int> order;
    const auto start = Clock::now();
    Clock::time_point firstAt{};
    MainQueue::asyncAfter(30s, [&] { order.push_back(2); });
    MainQueue::asyncAfter(10s, [&] {
        firstAt = Clock::now();
        order.push_back(1);
    });
    MainQueue::async([&] { order.push_back(0); });
    ASSERT_TRUE(MainQueue::runUntil([&] { return order.size() == 3; }, 120s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_GE(firstAt - start, 10s);
}

TEST_F(Dispatch, ClockScalesPausesAndStaysMonotonicAcrossAScaleChange) {
    const auto realStart = std::chrono::steady_clock::now();
    const auto start = Clock::now();
    Clock::sleepFor(60ms);
    EXPECT_GE(Clock::now() - start, 60ms);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 50ms);
    const auto before = Clock::now();
    Clock::setScale(1.0);
    EXPECT_GE(Clock::now(), before);
    Clock::setScale(1000.0);
    EXPECT_EQ(Clock::toReal(60s), std::chrono::nanoseconds(60ms));
}

TEST_F(Dispatch, SerialQueueRunsItsWorkInOrderOnOneThread) {
    SerialQueue queue("test");
    std::vector<int> order;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    }
    bool onQueue = false;
    queue.sync([&] { onQueue = queue.isCurrent(); });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    ASSERT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(Dispatch, SerialQueueSyncOnItsOwnThreadRunsInline) {
    SerialQueue queue("test");
    int depth = 0;
    queue.sync([&] { queue.sync([&] { depth = 2; }); });
    EXPECT_EQ(depth, 2);
}

TEST_F(Dispatch, SerialQueueReleasedOnItsOwnThreadFinishesWithoutDeadlock) {
    auto queue = std::make_shared<SerialQueue>("self-release");
    std::atomic<bool> ranAfter = false;
    std::atomic<bool> released = false;
    queue->async([q = queue, &released]() mutable {
        q.reset(); // not yet the last owner
        released = true;
    });
    queue->async([&ranAfter] { ranAfter = true; });
    // Hand the last reference to the queue's own thread.
    auto* raw = queue.get();
    raw->async([q = std::move(queue)]() mutable { q.reset(); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!(ranAfter && released) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(released);
    EXPECT_TRUE(ranAfter);
}

TEST_F(Dispatch, SerialQueueDestroyedElsewhereRunsWhatWasQueued) {
    std::atomic<int> count = 0;
    {
        SerialQueue queue("drain");
        for (int i = 0; i < 10; ++i) {
            queue.async([&] {
                Clock::sleepFor(1s);
                ++count;
            });
        }
    }
    EXPECT_EQ(count, 10);
}

struct Target {
    int fired = 0;
};

// Schedules a timer whose action counts on a target that only the timer holds.
std::shared_ptr<Timer> countingTimer(Clock::duration interval, bool repeats,
                                     std::weak_ptr<Target>& watch,
                                     std::vector<Clock::time_point>* times = nullptr) {
    auto target = std::make_shared<Target>();
    watch = target;
    return Timer::scheduled(interval, repeats, [target, times](Timer&) {
        ++target->fired;
        if (times) {
            times->push_back(Clock::now());
        }
    });
}

TEST_F(Dispatch, OneShotTimerFiresOnceAfterItsIntervalThenReleasesItsTarget) {
    std::weak_ptr<Target> target;
    std::vector<Clock::time_point> times;
    const auto start = Clock::now();
    std::weak_ptr<Timer> timer = countingTimer(60s, false, target, &times);
    ASSERT_FALSE(target.expired()) << "a scheduled timer keeps its target alive";
    MainQueue::runFor(200s);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_GE(times[0] - start, 60s);
    EXPECT_TRUE(target.expired());
    EXPECT_TRUE(timer.expired());
}

TEST_F(Dispatch, RepeatingTimerFiresAtItsInterval) {
    std::weak_ptr<Target> target;
    std::vector<Clock::time_point> times;
    const auto start = Clock::now();
    auto timer = countingTimer(60s, true, target, &times);
    ASSERT_TRUE(MainQueue::runUntil([&] { return times.size() == 3; }, 600s));
    // The firings keep the schedule of the interval, never early: one that came late on a
    // loaded machine does not push the next ones back, so the gap between two may be shorter.
    for (std::size_t k = 0; k < times.size(); ++k) {
        EXPECT_GE(times[k] - start, (k + 1) * 60s) << "firing " << k;
    }
    timer->invalidate();
    EXPECT_TRUE(target.expired()) << "invalidate releases the target";
    MainQueue::runFor(120s);
    EXPECT_EQ(times.size(), 3u);
}

TEST_F(Dispatch, FireRunsAtOnceAndLeavesARepeatingScheduleAlone) {
    std::weak_ptr<Target> target;
    std::vector<Clock::time_point> times;
    auto timer = countingTimer(60s, true, target, &times);
    const auto due = timer->fireDate();
    timer->fire();
    EXPECT_EQ(times.size(), 1u) << "fire runs the action synchronously";
    EXPECT_EQ(timer->fireDate(), due);
    EXPECT_TRUE(timer->isValid());
    ASSERT_TRUE(MainQueue::runUntil([&] { return times.size() == 2; }, 600s));
    EXPECT_GE(times[1], due);
    timer->invalidate();
}

TEST_F(Dispatch, FireOnAOneShotTimerInvalidatesIt) {
    std::weak_ptr<Target> target;
    auto timer = countingTimer(60s, false, target);
    timer->fire();
    EXPECT_FALSE(timer->isValid());
    EXPECT_TRUE(target.expired());
    MainQueue::runFor(120s);
    timer->fire();
}

TEST_F(Dispatch, PausedTimerDoesNotFireAndResumeFiresOnceAtTheNextPass) {
    std::weak_ptr<Target> target;
    std::vector<Clock::time_point> times;
    auto timer = countingTimer(60s, true, target, &times);
    timer->setFireDate(Timer::distantFuture());
    MainQueue::runFor(300s);
    EXPECT_TRUE(times.empty());
    EXPECT_FALSE(target.expired()) << "a paused timer is still scheduled";

    const auto resumedAt = Clock::now();
    timer->setFireDate(Timer::distantPast());
    EXPECT_TRUE(times.empty()) << "resuming fires at the next pass, not inside the call";
    MainQueue::poll();
    ASSERT_EQ(times.size(), 1u);
    EXPECT_LT(times[0] - resumedAt, 30s);

    // After the resume it goes on at its interval from then, once per interval.
    MainQueue::runFor(30s);
    EXPECT_EQ(times.size(), 1u);
    ASSERT_TRUE(MainQueue::runUntil([&] { return times.size() == 2; }, 600s));
    EXPECT_GE(times[1] - times[0], 55s);
    timer->invalidate();
}

TEST_F(Dispatch, TimerReplacedBeforeItFiresNeverFires) {
    std::weak_ptr<Target> first, second;
    auto timer = countingTimer(60s, false, first);
    MainQueue::runFor(30s);
    timer->invalidate();
    timer = countingTimer(60s, false, second);
    auto firstAlive = first.lock();
    EXPECT_EQ(firstAlive, nullptr) << "the replaced timer let go of its target";
    auto secondTarget = second.lock();
    ASSERT_TRUE(secondTarget);
    MainQueue::runFor(200s);
    EXPECT_EQ(secondTarget->fired, 1);
}

TEST_F(Dispatch, TimerActionMayInvalidateOrPauseItself) {
    int fired = 0;
    auto timer = Timer::scheduled(10s, true, [&](Timer& self) {
        if (++fired == 2) {
            self.setFireDate(Timer::distantFuture());
        }
    });
    MainQueue::runFor(100s);
    EXPECT_EQ(fired, 2);
    std::weak_ptr<Timer> weak = timer;
    timer = Timer::scheduled(10s, true, [&](Timer& self) { self.invalidate(); });
    weak.lock()->invalidate();
    std::weak_ptr<Timer> selfStopping = timer;
    timer.reset();
    MainQueue::runFor(30s);
    EXPECT_TRUE(selfStopping.expired());
}

TEST(WeakSet, HoldsEachObjectOnceKeepsNoneAliveAndDropsTheDead) {
    WeakSet<int> set;
    auto a = std::make_shared<int>(1);
    auto b = std::make_shared<int>(2);
    set.add(a);
    set.add(a);
    set.add(b);
    EXPECT_EQ(set.allObjects(), (std::vector<std::shared_ptr<int>>{a, b}));
    std::weak_ptr<int> watch = b;
    b.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(set.allObjects(), (std::vector<std::shared_ptr<int>>{a}));
    set.remove(a);
    EXPECT_EQ(set.count(), 0u);
}

TEST(Console, WritesOneLinePerCallAndCanBeCaptured) {
    ::testing::internal::CaptureStdout();
    Console::line("first");
    Console::line("second line");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "first\nsecond line\n");

    std::vector<std::string> captured;
    auto previous = Console::setSink([&](std::string_view line) { captured.emplace_back(line); });
    Console::line("caught");
    Console::setSink(previous);
    EXPECT_EQ(captured, (std::vector<std::string>{"caught"}));
}

} // namespace
} // namespace zem
