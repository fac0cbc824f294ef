// The kit's run loop and queues: the main queue, serial queues, timers, the clock seam and weak
// listener sets. Every Bluetooth callback, event and timer of the kit runs on the main queue,
// which the host runs on its main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zemkit/export_begin.hpp"
namespace zem {

// One seam for time. Real time by default; tests scale it so that a 60 s timer or a 60 ms pause
// takes milliseconds of real time. Every timer, delay and pause of the kit goes through it.
class Clock {
public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

    // The kit's time: real steady time, sped up by the scale.
    static time_point now();
    // scale > 1 makes time run faster: with 1000, a 60 s timer fires after 60 ms of real time.
    static void setScale(double scale);
    static double scale();
    // The real duration that `d` of the kit's time takes at the current scale.
    static std::chrono::nanoseconds toReal(duration d);
    // Blocks the calling thread for `d` of the kit's time (the pause between written chunks).
    static void sleepFor(duration d);
};

// The process-wide main queue. Work posted from any thread runs in order on the thread that
// runs the queue.
class MainQueue {
public:
    static void async(std::function<void()> work);
    // Runs `work` on the main queue after `delay` of the kit's time.
    static void asyncAfter(Clock::duration delay, std::function<void()> work);

    // Runs the queue on the calling thread until stop() is called.
    static void run();
    static void stop();
    // Runs ready work (timers that are due included) without waiting; returns the items run.
    static std::size_t poll();
    // Runs the queue until `condition` holds (checked after every item) or `timeout` of the
    // kit's time has passed; returns whether the condition held. At the timeout it runs what
    // is ready then, as runFor does, before it gives up.
    static bool runUntil(const std::function<bool()>& condition,
                         Clock::duration timeout = std::chrono::seconds(600));
    // Runs the queue for `span` of the kit's time, and at the end whatever was ready then (work
    // queued, timers due), so work queued before the call runs even when the thread gets the
    // processor only late. What that last work posts waits for the next run, so the call
    // returns even when a handler keeps posting itself.
    static void runFor(Clock::duration span);
    // Whether the calling thread is the one running the main queue now.
    static bool isCurrent();
};

// A serial queue: its own thread runs its work items in the order queued.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work);
    // Runs `work` on the queue and waits for it; run inline when called on the queue itself.
    void sync(const std::function<void()>& work);
    bool isCurrent() const;
    const std::string& label() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A timer on the main queue with the platform's meaning. Scheduled timers are held by the main
// queue (and so keep their action's captures alive) until invalidated; a one-shot timer is
// invalidated after it fires.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Action = std::function<void(Timer&)>;

    // Creates a timer and schedules it on the main queue; first fire after `interval`.
    // Must be called on the main queue.
    static std::shared_ptr<Timer> scheduled(Clock::duration interval, bool repeats, Action action);

    // Fire dates that pause a timer and that make it fire at the queue's next pass.
    static Clock::time_point distantFuture();
    static Clock::time_point distantPast();

    // Runs the action now. A repeating timer's schedule stays as it was; a one-shot timer is
    // invalidated, as if it had fired on time.
    void fire();
    // A date in the distant future pauses; one in the past fires at the next pass and then goes
    // on at the interval from then.
    void setFireDate(Clock::time_point date);
    Clock::time_point fireDate() const;
    // Stops the timer for good and releases its action.
    void invalidate();
    bool isValid() const;
    Clock::duration interval() const;
    bool repeats() const;

    ~Timer();

private:
    struct Impl;
    Timer();
    void onTime();
    void runAction();
    std::unique_ptr<Impl> impl_;
};

// A set of weakly held objects: each at most once, none kept alive; objects that died are
// skipped and dropped.
template <class T> class WeakSet {
public:
    void add(const std::shared_ptr<T>& object) {
        std::lock_guard lock(mutex_);
        prune();
        for (const auto& entry : entries_) {
            if (!entry.owner_before(object) && !object.owner_before(entry)) {
                return;
            }
        }
        entries_.push_back(object);
    }
    void remove(const std::shared_ptr<T>& object) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const std::weak_ptr<T>& entry) {
            return entry.expired() || (!entry.owner_before(object) && !object.owner_before(entry));
        });
    }
    // The live objects, in the order added.
    std::vector<std::shared_ptr<T>> allObjects() const {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<T>> live;
        for (const auto& entry : entries_) {
            if (auto object = entry.lock()) {
                live.push_back(std::move(object));
            }
        }
        return live;
    }
    std::size_t count() const { return allObjects().size(); }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    void prune() {
        std::erase_if(entries_, [](const std::weak_ptr<T>& entry) { return entry.expired(); });
    }
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<T>> entries_;
};

// The kit's console: one line per call, ended by a line feed, on standard output. Tests may
// install a capture in its place.
class Console {
public:
    using Sink = std::function<void(std::string_view line)>;
    static void line(std::string_view text);
    // Replaces the sink (nullptr restores standard output); returns the previous one.
    static Sink setSink(Sink sink);
};

} // namespace zem

#include "zemkit/export_end.hpp"
