#include "zemkit/dispatch.hpp"

#include "platform/dispatch/main_context.hpp"

#include <asio/steady_timer.hpp>

#include <unordered_set>

namespace zem {
namespace {

// Scheduled timers, held as the run loop holds them: each keeps itself (and its action's
// captures) alive until it is invalidated. Main queue only; lives until exit.
std::unordered_set<std::shared_ptr<Timer>>& scheduledTimers() {
    static auto* const timers = new std::unordered_set<std::shared_ptr<Timer>>();
    return *timers;
}

} // namespace

struct Timer::Impl {
    explicit Impl(asio::io_context& context) : wait(context) {}
    asio::steady_timer wait;
    Action action;
    Clock::duration interval{};
    bool repeats = false;
    bool valid = false;
    Clock::time_point fireDate{};
    // Tells a wait that completes after a re-arm that it is stale.
    std::uint64_t generation = 0;
};

Timer::Timer() : impl_(std::make_unique<Impl>(dispatch::mainContext())) {}

Timer::~Timer() = default;

Clock::time_point Timer::distantFuture() {
    return Clock::time_point::max();
}

Clock::time_point Timer::distantPast() {
    return Clock::time_point::min();
}

std::shared_ptr<Timer> Timer::scheduled(Clock::duration interval, bool repeats, Action action) {
    std::shared_ptr<Timer> timer(new Timer());
    auto& impl = *timer->impl_;
    impl.action = std::move(action);
    impl.interval = interval > Clock::duration::zero() ? interval : Clock::duration::zero();
    impl.repeats = repeats;
    impl.valid = true;
    scheduledTimers().insert(timer);
    timer->setFireDate(Clock::now() + impl.interval);
    return timer;
}

void Timer::setFireDate(Clock::time_point date) {
    auto& impl = *impl_;
    if (!impl.valid) {
        return;
    }
    impl.fireDate = date;
    const auto generation = ++impl.generation;
    impl.wait.cancel();
    if (date == distantFuture()) {
        return; // paused: no wait until the next change of date
    }
    const auto now = Clock::now();
    impl.wait.expires_after(date <= now ? std::chrono::nanoseconds::zero()
                                        : Clock::toReal(date - now));
    impl.wait.async_wait([weak = weak_from_this(), generation](const std::error_code& error) {
        auto self = weak.lock();
        if (error || !self || !self->impl_->valid || self->impl_->generation != generation) {
            return;
        }
        self->onTime();
    });
}

void Timer::onTime() {
    auto& impl = *impl_;
    if (!impl.repeats) {
        fire();
        return;
    }
    // The next date is set before the action runs, so that a change the action makes stands.
    // A timer that was late (or resumed from the distant past) goes on one interval from now.
    const auto now = Clock::now();
    auto next = impl.fireDate;
    if (next == distantPast() || now - next >= impl.interval) {
        next = now;
    }
    next += impl.interval;
    if (next <= now) {
        next = now + impl.interval;
    }
    setFireDate(next);
    runAction();
}

void Timer::fire() {
    if (!impl_->valid) {
        return;
    }
    runAction();
    if (!impl_->repeats) {
        invalidate();
    }
}

void Timer::runAction() {
    const auto keep = shared_from_this(); // the action may invalidate the last hold on us
    const auto action = impl_->action;    // and may replace or drop the timer's own copy
    if (action) {
        action(*this);
    }
}

Clock::time_point Timer::fireDate() const {
    return impl_->fireDate;
}

void Timer::invalidate() {
    auto& impl = *impl_;
    if (!impl.valid) {
        return;
    }
    impl.valid = false;
    ++impl.generation;
    impl.wait.cancel();
    auto action = std::move(impl.action);
    impl.action = nullptr;
    // Release the run loop's hold last: it may be the last reference to this timer.
    const auto keep = shared_from_this();
    scheduledTimers().erase(keep);
    action = nullptr;
}

bool Timer::isValid() const {
    return impl_->valid;
}

Clock::duration Timer::interval() const {
    return impl_->interval;
}

bool Timer::repeats() const {
    return impl_->repeats;
}

} // namespace zem
