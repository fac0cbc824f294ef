// Waits of threaded tests that a busy machine does not break.
#pragma once

#include "zemkit/dispatch.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

namespace zem::testing {

// Runs the main queue until `condition` holds, for at most `limit` of the kit's time spent in
// steps that ran as asked. The kit's clock, scaled up for tests, runs on while a loaded machine
// keeps the test's threads off the processor: a wait of a few seconds of kit time is then a few
// milliseconds of real time, and one such stall would use it up. A step that took much longer
// than asked is counted at twice its length, so the stall costs the wait little, while a
// condition that never comes still fails once the limit is spent.
inline bool runUntilOnABusyMachine(const std::function<bool()>& condition, Clock::duration limit) {
    constexpr Clock::duration step = std::chrono::milliseconds(500);
    Clock::duration spent{};
    while (spent < limit) {
        const Clock::duration span = std::min(step, limit - spent);
        const auto began = Clock::now();
        if (MainQueue::runUntil(condition, span)) {
            return true;
        }
        spent += std::clamp(Clock::now() - began, span, 2 * span);
    }
    return false;
}

} // namespace zem::testing
