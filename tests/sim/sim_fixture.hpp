// A fixture that drives the simulated printer through the Bluetooth LE interface alone, as the
// kit does: a recording delegate for the central and its peripherals, and helpers for the
// set-up and for paced writes.
#pragma once

#include "dispatch/busy_machine_wait.hpp"
#include "sim/stream_bytes.hpp"
#include "simulated_printer.hpp"
#include "zemkit/ble.hpp"
#include "zemkit/dispatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zem::simtest {

// Records every callback in order. Callbacks must arrive on the main queue and never inside a
// call into the central or a peripheral (`inCall`).
class Recorder : public ble::CentralDelegate, public ble::PeripheralDelegate {
public:
    struct Value {
        std::optional<Data> value;
        ble::OptionalError error;
        Clock::time_point at;
    };

    std::vector<std::string> log;
    std::vector<ble::ManagerState> states;
    std::vector<std::shared_ptr<ble::Peripheral>> discovered;
    std::vector<ble::AdvertisementData> adverts;
    std::vector<ble::OptionalError> connectFailures;
    std::vector<ble::OptionalError> disconnects;
    std::vector<ble::OptionalError> serviceErrors;
    std::vector<ble::OptionalError> characteristicErrors;
    std::vector<ble::OptionalError> notifyErrors;
    std::vector<ble::OptionalError> writeResponses;
    std::vector<Value> values;
    int connects = 0;
    bool inCall = false;
    int misplaced = 0; // callbacks that ran inside a call or off the main queue

    void centralManagerDidUpdateState(ble::Central& central) override {
        check();
        states.push_back(central.state());
        log.push_back("state " + std::to_string(static_cast<int>(central.state())));
    }
    void centralManagerDidDiscover(ble::Central&,
                                   const std::shared_ptr<ble::Peripheral>& peripheral,
                                   const ble::AdvertisementData& advertisement, int) override {
        check();
        discovered.push_back(peripheral);
        adverts.push_back(advertisement);
        log.push_back("discover " + peripheral->name().value_or("(none)"));
    }
    void centralManagerDidConnect(ble::Central&, const std::shared_ptr<ble::Peripheral>&) override {
        check();
        ++connects;
        log.push_back("connect");
    }
    void centralManagerDidFailToConnect(ble::Central&, const std::shared_ptr<ble::Peripheral>&,
                                        const ble::OptionalError& error) override {
        check();
        connectFailures.push_back(error);
        log.push_back("fail");
    }
    void centralManagerDidDisconnectPeripheral(ble::Central&,
                                               const std::shared_ptr<ble::Peripheral>&,
                                               const ble::OptionalError& error) override {
        check();
        disconnects.push_back(error);
        log.push_back("disconnect");
    }
    void peripheralDidDiscoverServices(const std::shared_ptr<ble::Peripheral>&,
                                       const ble::OptionalError& error) override {
        check();
        serviceErrors.push_back(error);
        log.push_back("services");
    }
    void peripheralDidDiscoverCharacteristicsFor(const std::shared_ptr<ble::Peripheral>&,
                                                 const std::shared_ptr<ble::Service>&,
                                                 const ble::OptionalError& error) override {
        check();
        characteristicErrors.push_back(error);
        log.push_back("characteristics");
    }
    void peripheralDidUpdateNotificationStateFor(const std::shared_ptr<ble::Peripheral>&,
                                                 const std::shared_ptr<ble::Characteristic>&,
                                                 const ble::OptionalError& error) override {
        check();
        notifyErrors.push_back(error);
        log.push_back("notify");
    }
    void peripheralDidUpdateValueFor(const std::shared_ptr<ble::Peripheral>&,
                                     const std::shared_ptr<ble::Characteristic>& characteristic,
                                     const ble::OptionalError& error) override {
        check();
        values.push_back({error ? std::nullopt : characteristic->value(), error, Clock::now()});
    }
    void peripheralDidWriteValueFor(const std::shared_ptr<ble::Peripheral>&,
                                    const std::shared_ptr<ble::Characteristic>&,
                                    const ble::OptionalError& error) override {
        check();
        writeResponses.push_back(error);
    }

    // The bytes of every notification that carried a value, joined.
    Data joinedValues() const {
        Data all;
        for (const auto& v : values) {
            if (v.value) {
                all.insert(all.end(), v.value->begin(), v.value->end());
            }
        }
        return all;
    }

private:
    void check() {
        if (inCall || !MainQueue::isCurrent()) {
            ++misplaced;
        }
    }
};

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        previousScale_ = Clock::scale();
        Clock::setScale(200);
        backend = sim::SimBackend::make();
        ble::setBackend(backend);
        recorder = std::make_shared<Recorder>();
    }

    void TearDown() override {
        EXPECT_EQ(recorder->misplaced, 0) << "a callback ran inside a call or off the main queue";
        ble::setBackend(nullptr);
        MainQueue::runFor(std::chrono::milliseconds(50)); // lets late work of this test finish
        Clock::setScale(previousScale_);
    }

    // Runs `work` as a call into the interface: no callback may run inside it.
    template <class F> auto call(F&& work) {
        recorder->inCall = true;
        struct Reset {
            Recorder& r;
            ~Reset() { r.inCall = false; }
        } reset{*recorder};
        return work();
    }

    // A stall of the machine is not counted against the timeout.
    bool runUntil(const std::function<bool()>& condition,
                  Clock::duration timeout = std::chrono::seconds(30)) {
        return testing::runUntilOnABusyMachine(condition, timeout);
    }

    void settle() { MainQueue::runFor(std::chrono::milliseconds(200)); }

    std::shared_ptr<ble::Central> makeCentral() {
        auto made = call([&] { return ble::makeCentral(recorder); });
        EXPECT_TRUE(recorder->states.empty()); // the first report comes later
        EXPECT_TRUE(runUntil([&] { return !recorder->states.empty(); }));
        return made;
    }

    std::shared_ptr<ble::Peripheral> retrieve(const std::shared_ptr<sim::SimPrinter>& printer) {
        auto found = call([&] { return central->retrievePeripherals({printer->identifier()}); });
        EXPECT_EQ(found.size(), 1u);
        if (found.empty()) {
            return nullptr;
        }
        found.front()->setDelegate(recorder);
        return found.front();
    }

    // Connects and walks the set-up the kit walks, up to notifications on.
    void connect(const std::shared_ptr<ble::Peripheral>& p) {
        call([&] { central->connect(p); });
        ASSERT_TRUE(runUntil([&] { return recorder->connects > 0; }));
    }

    void setUpGatt(const std::shared_ptr<ble::Peripheral>& p) {
        call([&] { p->discoverServices(std::vector<ble::Uuid>{sim::serviceUuid()}); });
        ASSERT_TRUE(runUntil([&] { return !recorder->serviceErrors.empty(); }));
        ASSERT_TRUE(p->services() && !p->services()->empty());
        const auto service = p->services()->front();
        call([&] {
            p->discoverCharacteristics(std::vector<ble::Uuid>{sim::characteristicUuid()}, service);
        });
        ASSERT_TRUE(runUntil([&] { return !recorder->characteristicErrors.empty(); }));
        ASSERT_TRUE(service->characteristics() && !service->characteristics()->empty());
        characteristic = service->characteristics()->front();
        call([&] { p->setNotifyValue(true, characteristic); });
        ASSERT_TRUE(runUntil([&] { return !recorder->notifyErrors.empty(); }));
    }

    // A printer, a central, and a connection with notifications on.
    void openPrinter(const sim::PrinterConfig& config = {}) {
        printer = backend->addPrinter(config);
        central = makeCentral();
        peripheral = retrieve(printer);
        ASSERT_TRUE(peripheral);
        connect(peripheral);
        setUpGatt(peripheral);
        ASSERT_TRUE(printer->isNotifying());
    }

    // Writes as the kit's writer does: chunks of 154 bytes, a 60 ms pause after each.
    void writePaced(const Data& data) {
        for (std::size_t at = 0; at < data.size(); at += 154) {
            const std::size_t end = std::min(data.size(), at + 154);
            call([&] {
                peripheral->writeValue(Data(data.begin() + static_cast<std::ptrdiff_t>(at),
                                            data.begin() + static_cast<std::ptrdiff_t>(end)),
                                       characteristic, ble::WriteType::withResponse);
            });
            Clock::sleepFor(std::chrono::milliseconds(60));
        }
    }

    std::shared_ptr<sim::SimBackend> backend;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<ble::Central> central;
    std::shared_ptr<sim::SimPrinter> printer;
    std::shared_ptr<ble::Peripheral> peripheral;
    std::shared_ptr<ble::Characteristic> characteristic;

private:
    double previousScale_ = 1.0;
};

} // namespace zem::simtest
