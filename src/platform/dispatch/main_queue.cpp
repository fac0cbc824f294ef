#include "zemkit/dispatch.hpp"

#include "platform/dispatch/main_context.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

namespace zem {
namespace {

// The context lives until exit: work queued from other threads late in a program's life must
// find it, and what it still holds stays reachable rather than leaked.
struct MainState {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::atomic<std::thread::id> runner{};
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

} // namespace

asio::io_context& dispatch::mainContext() {
    return state().context;
}

void MainQueue::async(std::function<void()> work) {
    asio::post(state().context, std::move(work));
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
            return false;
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
    // deadline (a loaded machine) must not skip the work the span was meant to cover.
    if (context.stopped()) {
        context.restart();
    }
    context.poll();
}

bool MainQueue::isCurrent() {
    return state().runner.load() == std::this_thread::get_id();
}

} // namespace zem
