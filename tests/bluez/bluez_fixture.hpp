// The kit over the BlueZ backend against the fake BlueZ on a private bus, with the simulated
// printer behind it: the session and job stories of the simulated printer, told through D-Bus.
#pragma once

#include "bluez/fake_bluez.hpp"
#include "jobs/job_fixture.hpp"

#include "zemkit/ble.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace zem::testing {

// D-Bus round trips take real time that the kit's clock does not scale, so kit time runs
// slower here than in the simulator's stories: a 60 ms pause stays longer than a write's round
// trip, and a 60 s connect timeout still takes seconds, not hours.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool underThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool underThreadSanitizer = true;
#else
inline constexpr bool underThreadSanitizer = false;
#endif
#else
inline constexpr bool underThreadSanitizer = false;
#endif
inline constexpr double bluezClockScale = underThreadSanitizer ? 8.0 : 20.0;

class BluezTest : public JobTest {
protected:
    void SetUp() override {
        JobTest::SetUp();
        Clock::setScale(bluezClockScale);
        bus = std::make_unique<PrivateBus>(busPolicy());
        ASSERT_TRUE(bus->ready());
        fake = std::make_unique<FakeBluez>(bus->address(), backend, printersAdapter());
        ble::bluez::Options options = backendOptions();
        options.busAddress = bus->address();
        ble::setBackend(ble::bluez::makeBackend(options));
    }

    void TearDown() override {
        JobTest::TearDown();
        fake.reset();
        // Whatever the bus still had queued for us.
        MainQueue::runFor(std::chrono::milliseconds(20));
        bus.reset();
    }

    virtual ble::bluez::Options backendOptions() const { return {}; }
    virtual std::string printersAdapter() const { return "hci0"; }
    virtual std::string busPolicy() const { return {}; }

    // Adds a simulated printer; the fake passes its pacing on as it comes over the bus, so the
    // printer checks everything but the gaps between writes.
    std::shared_ptr<sim::SimPrinter> addBluezPrinter(sim::PrinterConfig config = {}) {
        auto printer = addPrinter(std::move(config));
        sim::WriteLimits limits;
        limits.minGap = Clock::duration::zero();
        printer->setWriteLimits(limits);
        return printer;
    }

    std::shared_ptr<ZemPrinter> connectBluezPrinter(sim::PrinterConfig config = {}) {
        device = addBluezPrinter(std::move(config));
        auto printer = connect();
        if (printer) {
            jobs = std::make_shared<JobRecorder>(device);
            printer->addDelgete(jobs);
        }
        return printer;
    }

    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeBluez> fake;
};

} // namespace zem::testing
