#include "zemkit/dispatch.hpp"

#include <mutex>
#include <thread>

namespace zem {
namespace {

// The kit's time runs `scale` times as fast as steady time. Re-basing on every change of scale
// keeps it continuous, so timers already armed keep their order.
struct ClockState {
    std::mutex mutex;
    std::chrono::steady_clock::time_point realBase = std::chrono::steady_clock::now();
    Clock::time_point base = Clock::time_point(realBase.time_since_epoch());
    double scale = 1.0;
};

ClockState& state() {
    static ClockState* const clock = new ClockState(); // lives until exit, read by late timers
    return *clock;
}

Clock::time_point nowLocked(const ClockState& s, std::chrono::steady_clock::time_point real) {
    const auto elapsed = std::chrono::duration<double, std::nano>(real - s.realBase) * s.scale;
    return s.base + std::chrono::duration_cast<Clock::duration>(elapsed);
}

} // namespace

Clock::time_point Clock::now() {
    auto& s = state();
    const auto real = std::chrono::steady_clock::now();
    std::lock_guard lock(s.mutex);
    return nowLocked(s, real);
}

void Clock::setScale(double scale) {
    if (!(scale > 0.0)) {
        return;
    }
    auto& s = state();
    const auto real = std::chrono::steady_clock::now();
    std::lock_guard lock(s.mutex);
    s.base = nowLocked(s, real);
    s.realBase = real;
    s.scale = scale;
}

double Clock::scale() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.scale;
}

std::chrono::nanoseconds Clock::toReal(duration d) {
    if (d <= duration::zero()) {
        return std::chrono::nanoseconds::zero();
    }
    const double real = static_cast<double>(d.count()) / scale();
    constexpr double limit = static_cast<double>(std::chrono::nanoseconds::max().count() / 2);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(real < limit ? real : limit));
}

void Clock::sleepFor(duration d) {
    std::this_thread::sleep_for(toReal(d));
}

} // namespace zem
