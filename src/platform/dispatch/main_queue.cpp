#include "zemkit/dispatch.hpp"

#include "platform/dispatch/main_context.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zem {
namespace {

// The context lives until exit: work queued from other threads late in a program's life must
// find it, and what it still holds stays reachable rather than leaked.
struct MainState {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::atomic<std::thread::id> runner{};
    // While a run takes its last look at its deadline, work posted is held here, in order, and
    // queued when the look is over: it was not ready when the span ended.
    std::mutex holdMutex;
    bool holding = false;
    std::vector<std::function<void()>> held;
};

MainState& state() {
    static MainState* const main = new MainState();
    return *main;
}

// Marks the calling thread as the one running the queue, and readies a stopped context.
asio::io_context& enter() {
    auto& s = state();
    s.runner.store(std::this_thread::get_id());
    if (s.context.stopped()) {
        s.context.restart();
    }
    return s.context;
}

constexpr auto slice = std::chrono::milliseconds(5);

// The last look of a run at its deadline: runs what was ready then, and nothing that this work
// posts in turn, so that a handler that posts itself again cannot keep the run going. The first
// round runs what was queued; the reactor's pass within it queues the timers that were due, and
// the second round runs them. Stops early when `condition` (if given) holds; returns whether it
// did.
bool finalLook(asio::io_context& context, const std::function<bool()>* condition) {
    auto& s = state();
    {
        std::lock_guard lock(s.holdMutex);
        s.holding = true;
    }
    bool met = false;
    for (int round = 0; round < 2 && !met; ++round) {
        auto reached = std::make_shared<bool>(false);
        asio::post(context, [reached] { *reached = true; });
        while (!*reached && !context.stopped() && context.poll_one() > 0) {
            if (condition && (*condition)()) {
                met = true;
                break;
            }
        }
    }
    std::lock_guard lock(s.holdMutex);
    s.holding = false;
    for (auto& work : s.held) {
        asio::post(context, std::move(work));
    }
    s.held.clear();
    return met;
}

} // namespace

asio::io_context& dispatch::mainContext() {
    return state().context;
}

void MainQueue::async(std::function<void()> work) {
    auto& s = state();
    std::lock_guard lock(s.holdMutex);
    if (s.holding) {
        s.held.push_back(std::move(work));
        return;
    }
    asio::post(s.context, std::move(work));
}

void MainQueue::asyncAfter(Clock::duration delay, std::function<void()> work) {
    auto timer = std::make_shared<asio::steady_timer>(state().context, Clock::toReal(delay));
    timer->async_wait([timer, work = std::move(work)](const std::error_code& error) {
        if (!error) {
            work();
        }
    });
}

void MainQueue::run() {
    enter().run();
}

void MainQueue::stop() {
    state().context.stop();
}

std::size_t MainQueue::poll() {
    return enter().poll();
}

bool MainQueue::runUntil(const std::function<bool()>& condition, Clock::duration timeout) {
    auto& context = enter();
    const auto deadline = std::chrono::steady_clock::now() + Clock::toReal(timeout);
    while (!condition()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // What was ready at the deadline still runs, as in runFor.
            if (context.stopped()) {
                context.restart();
            }
            return finalLook(context, &condition);
        }
        if (context.stopped()) {
            context.restart();
        }
        const auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now, slice);
        context.run_one_for(wait);
    }
    return true;
}

void MainQueue::runFor(Clock::duration span) {
    auto& context = enter();
    const auto deadline = std::chrono::steady_clock::now() + Clock::toReal(span);
    while (std::chrono::steady_clock::now() < deadline) {
        if (context.stopped()) {
            context.restart();
        }
        context.run_until(deadline);
    }
    // What is ready when the span ends still runs: a thread kept off the processor past the
    // deadline (a loaded machine) must not skip the work the span was meant to cover. Only that:
    // what it posts waits for the next run.
    if (context.stopped()) {
        context.restart();
    }
    finalLook(context, nullptr);
}

bool MainQueue::isCurrent() {
    return state().runner.load() == std::this_thread::get_id();
}

} // namespace zem
