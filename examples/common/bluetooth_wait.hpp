// Looking for a printer from a terminal program: the kit's reasons for Bluetooth LE trouble are
// shown at once on standard error, and the wait ends as soon as Bluetooth LE cannot be used.
//
// The kit says why Bluetooth LE is missing in console lines, which a program that keeps the
// console quiet (or in a log) would otherwise hide: the BlueZ backend's lines begin with
// "BlueZ:", the backend choice's with "Bluetooth LE:". The adapter's central then reports its
// state: unsupported or unauthorized means no printer can be found here; unknown, resetting
// and poweredOff are states a host waits on (BlueZ starting or coming back, an adapter being
// switched on), for a bounded time.
#pragma once

#include <zemkit/adapter.hpp>
#include <zemkit/ble.hpp>
#include <zemkit/dispatch.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace zem_example {

inline bool isBluetoothLine(std::string_view line) {
    return line.starts_with("BlueZ:") || line.starts_with("Bluetooth LE:");
}

// Every console line goes to `keep` (a log; none drops it); the Bluetooth lines are also
// written to `terminal` as they come.
inline void showBluetoothLines(std::FILE* terminal, std::function<void(std::string_view)> keep) {
    zem::Console::setSink([terminal, keep = std::move(keep)](std::string_view line) {
        if (keep) {
            keep(line);
        }
        if (isBluetoothLine(line)) {
            std::fprintf(terminal, "%.*s\n", static_cast<int>(line.size()), line.data());
            std::fflush(terminal);
        }
    });
}

inline const char* stateName(zem::ble::ManagerState state) {
    using S = zem::ble::ManagerState;
    switch (state) {
    case S::unknown:
        return "unknown";
    case S::resetting:
        return "resetting";
    case S::unsupported:
        return "unsupported";
    case S::unauthorized:
        return "unauthorized";
    case S::poweredOff:
        return "poweredOff";
    case S::poweredOn:
        return "poweredOn";
    }
    return "unknown";
}

enum class Search { found, unusable, timedOut };

// Runs the main queue until `found` holds, the central reports that Bluetooth LE cannot be used
// (said on `terminal`, at once), or `timeout` has passed. A state a host waits on is said on
// `terminal` when the central enters it; the first, unknown, only once the central has left it.
inline Search waitForPrinter(const zem::ZemAdapter& adapter, const std::function<bool()>& found,
                             std::chrono::seconds timeout, std::FILE* terminal) {
    using S = zem::ble::ManagerState;
    const auto& central = adapter.centralManager();
    S shown = S::unknown;
    bool unusable = false;
    const auto say = [terminal](const std::string& text) {
        std::fprintf(terminal, "%s\n", text.c_str());
        std::fflush(terminal);
    };
    const std::string waiting = "; waiting up to " + std::to_string(timeout.count()) + " s";
    const bool done = zem::MainQueue::runUntil(
        [&] {
            if (found()) {
                return true;
            }
            const S state = central ? central->state() : S::unsupported;
            if (state == shown) {
                return false;
            }
            shown = state;
            switch (state) {
            case S::unsupported:
                say("Bluetooth LE is unsupported here: no printer can be found");
                unusable = true;
                return true;
            case S::unauthorized:
                say("Bluetooth LE is unauthorized: this user may not use it");
                unusable = true;
                return true;
            case S::poweredOff:
                say("Bluetooth LE is off (bluetoothctl power on)" + waiting);
                return false;
            case S::resetting:
            case S::unknown:
                say(std::string("Bluetooth LE is ") + stateName(state) + waiting);
                return false;
            case S::poweredOn:
                return false;
            }
            return false;
        },
        timeout);
    if (unusable) {
        return Search::unusable;
    }
    if (!done || !found()) {
        if (shown != S::poweredOn) {
            say(std::string("Bluetooth LE stayed ") + stateName(shown) + " for " +
                std::to_string(timeout.count()) + " s");
        }
        return Search::timedOut;
    }
    return Search::found;
}

} // namespace zem_example
