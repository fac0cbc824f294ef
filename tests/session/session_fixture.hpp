// A host's view of the kit for scenario tests: a simulated printer backend, an adapter, a
// listener that records every event, and the console captured, all on the scaled test clock.
#pragma once

#include "dispatch/busy_machine_wait.hpp"
#include "simulated_printer.hpp"

#include "zemkit/adapter.hpp"
#include "zemkit/ble.hpp"
#include "zemkit/dispatch.hpp"
#include "zemkit/printer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zem::testing {

// Kit time runs this much faster than real time: a 60 s timer takes 0.3 s, a 60 ms pause 0.3 ms.
// ThreadSanitizer slows every step down, so kit time runs slower there.
#if defined(__SANITIZE_THREAD__)
inline constexpr double clockScale = 50.0;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr double clockScale = 50.0;
#else
inline constexpr double clockScale = 200.0;
#endif
#else
inline constexpr double clockScale = 200.0;
#endif

// Records what a host would see. Events arrive on the main queue only.
class Recorder : public ZemPrinterDelegate, public ZemAdapterDelegate {
public:
    void onPrinterEvent(const std::shared_ptr<ZemPrinter>&, ZemPrinterEvent event) override {
        events.push_back(event);
    }
    void onAdapterEvent(const std::shared_ptr<ZemAdapter>&, ZemAdapterEvent event) override {
        adapterEvents.push_back(event);
    }
    std::size_t count(ZemPrinterEvent event) const {
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
    }
    std::size_t count(ZemAdapterEvent event) const {
        return static_cast<std::size_t>(
            std::count(adapterEvents.begin(), adapterEvents.end(), event));
    }

    std::vector<ZemPrinterEvent> events;
    std::vector<ZemAdapterEvent> adapterEvents;
};

// Console lines come from the main queue and from job queues.
class ConsoleCapture {
public:
    ConsoleCapture() {
        previous_ = Console::setSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~ConsoleCapture() { Console::setSink(std::move(previous_)); }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count(std::string_view line) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    std::size_t countStartingWith(std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(),
                          [&](const std::string& l) { return l.starts_with(prefix); }));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Console::Sink previous_;
};

inline std::string connectionLine(Connection from, Connection to) {
    return "onConnectionChange() - info : on connection change. [" + std::string(caseName(from)) +
           "->" + std::string(caseName(to)) + "]";
}

// The eight inquiry lines of one polling batch, in their order.
inline const std::vector<std::string>& inquiryLines() {
    static const std::vector<std::string> lines = {
        "@PJL INQUIRE BATTERY", "@PJL INQUIRE INKREMAIN",  "@PJL INQUIRE CHARGESTATE",
        "@PJL INQUIRE FWVER",   "@PJL INQUIRE BITSW5",     "@PJL INQUIRE BITSW7",
        "@PJL INQUIRE BITSW1",  "@PJL INQUIRE FUNITNUMBER"};
    return lines;
}

inline const std::vector<std::string>& initialisationLines() {
    static const std::vector<std::string> lines = {
        "@PJL USTATUS DEVICE = ON", "@PJL USTATUS JOB = ON", "@PJL USTATUS PAGE = ON",
        "@PJL USTATUS TIMED = 0"};
    return lines;
}

inline std::size_t countLine(const std::vector<std::string>& lines, std::string_view line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setScale(clockScale);
        backend = sim::SimBackend::make();
        ble::setBackend(backend);
        recorder = std::make_shared<Recorder>();
    }

    void TearDown() override {
        if (std::getenv("ZEM_DUMP_CONSOLE")) {
            for (const auto& line : console.lines()) {
                std::fprintf(stderr, "| %s\n", line.c_str());
            }
        }
        // Leave nothing behind for the next test: close what was opened, stop the timers.
        if (adapter) {
            const auto registered = adapter->getPrinters();
            printers.insert(printers.end(), registered.begin(), registered.end());
        }
        for (const auto& printer : printers) {
            printer->close();
            if (const auto timer = printer->connectionTimer()) {
                timer->invalidate();
            }
            if (const auto timer = printer->confirmationTimer()) {
                timer->invalidate();
            }
        }
        if (adapter) {
            adapter->cancelDiscovery();
        }
        MainQueue::runFor(std::chrono::seconds(2));
        printers.clear();
        adapter.reset();
        ble::setBackend(nullptr);
        Clock::setScale(1.0);
    }

    // Runs the main queue until the condition holds, for at most `limit` of kit time; a stall
    // of the machine is not counted against the limit.
    static bool runUntil(const std::function<bool()>& condition,
                         Clock::duration limit = std::chrono::seconds(30)) {
        return runUntilOnABusyMachine(condition, limit);
    }
    static void runFor(Clock::duration span) { MainQueue::runFor(span); }

    // Runs everything queued on the main queue now, and what that posts in turn (events).
    static void settle() {
        for (int round = 0; round < 3; ++round) {
            bool reached = false;
            MainQueue::async([&] { reached = true; });
            MainQueue::runUntil([&] { return reached; });
        }
    }

    std::shared_ptr<sim::SimPrinter> addPrinter(sim::PrinterConfig config = {}) {
        return backend->addPrinter(config);
    }

    // A new adapter with the recorder as its listener; runs until its first state report.
    std::shared_ptr<ZemAdapter> makeAdapter() {
        adapter = ZemAdapter::getDefaultAdapter();
        adapter->addDelgete(recorder);
        runFor(std::chrono::milliseconds(50));
        return adapter;
    }

    // Discovers the one simulated printer and registers the recorder with it.
    std::shared_ptr<ZemPrinter> discover() {
        if (!adapter) {
            makeAdapter();
        }
        EXPECT_TRUE(runUntil([&] { return !adapter->getPrinters().empty(); }));
        if (adapter->getPrinters().empty()) {
            return nullptr;
        }
        auto printer = adapter->getPrinters().front();
        printer->addDelgete(recorder);
        printers.push_back(printer);
        return printer;
    }

    // Adds a simulated printer with these faults and discovers it.
    std::shared_ptr<ZemPrinter> discoverFaulty(const sim::Faults& faults) {
        addPrinter()->setFaults(faults);
        return discover();
    }

    // Discovers, opens, and runs until the printer is connected and its first replies are in.
    std::shared_ptr<ZemPrinter> connect() {
        auto printer = discover();
        if (!printer) {
            return nullptr;
        }
        printer->open();
        EXPECT_TRUE(runUntil([&] { return printer->connection() == Connection::connected; }));
        EXPECT_TRUE(runUntil([&] { return printer->serialNumber() != "?"; }));
        runFor(std::chrono::seconds(1));
        settle();
        return printer;
    }

    // Replies waiting for the printer: every write of the kit is read on the writer's thread.
    std::size_t commandCount(const std::shared_ptr<sim::SimPrinter>& device,
                             std::string_view line) const {
        return countLine(device->commands(), line);
    }

    std::shared_ptr<sim::SimBackend> backend;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<ZemAdapter> adapter;
    std::vector<std::shared_ptr<ZemPrinter>> printers;
    ConsoleCapture console;
};

} // namespace zem::testing
