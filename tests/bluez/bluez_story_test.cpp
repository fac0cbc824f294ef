// Whole stories through the BlueZ backend against the fake BlueZ: a printer discovered, opened,
// reporting its status and printing a picture job whose pages the simulated printer rebuilds as
// sent; retrieval by identifier; notifications; and the backend choice.
#include "bluez/bluez_fixture.hpp"

#include "zemkit/config.hpp"

#include <gmock/gmock.h>

#include <cstdlib>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST_F(BluezTest, DiscoversOpensAndPrintsAPictureJobAsSent) {
    sim::PrinterConfig config;
    config.name = "Quelt Printer 07";
    const auto printer = connectBluezPrinter(config);
    ASSERT_NE(printer, nullptr);
    ASSERT_EQ(printer->connection(), Connection::connected);
    EXPECT_EQ(fake->counters().discoveryTransport, "le");
    EXPECT_EQ(fake->counters().discoveryDuplicateData, std::optional<bool>(false));
    EXPECT_EQ(fake->counters().connects, 1u);
    EXPECT_EQ(fake->counters().startNotifies, 1u);
    // Status: the printer's answers to the first inquiry batch reached the session.
    EXPECT_EQ(printer->serialNumber(), "QP0000001");
    EXPECT_EQ(printer->batteryLevel(), "100");
    EXPECT_TRUE(device->deviceReportsOn());

    const auto images = pictureImages(4);
    const auto sent = sentPasses(images);
    ASSERT_TRUE(printer->printWithImages(images, ZemSettings(), 2));
    ASSERT_TRUE(runUntilJobGone(printer, 900s));

    EXPECT_THAT(jobs->jobEvents(), ElementsAreArray(wholeJobEvents(4, 2)));
    const auto received = device->jobs();
    ASSERT_EQ(received.size(), 2u);
    expectJobsAsSent(received, sent);
    EXPECT_THAT(device->violations(), ::testing::IsEmpty());
    const auto& counters = fake->counters();
    EXPECT_EQ(counters.writesInFlightRefused, 0u) << "two writes in flight on the characteristic";
    EXPECT_EQ(counters.nonRequestWrites, 0u);
    EXPECT_EQ(counters.longWrites, 0u);
    EXPECT_EQ(counters.writes, device->writes().size());
    EXPECT_EQ(printer->connection(), Connection::connected);
}

// Every notification BlueZ reports reaches the session once, in order, with its own bytes, also
// when two in a row carry the same bytes: the reply comes out whole only then.
TEST_F(BluezTest, EveryNotificationIsDeliveredOnceWithItsBytes) {
    const auto printer = connectBluezPrinter();
    ASSERT_NE(printer, nullptr);
    runFor(2s);
    ASSERT_EQ(printer->batteryLevel(), "100");
    const auto before = device->notifications().size();
    for (const std::string piece : {"@PJL INQUIRE BATTERY\r\n", "4", "4", "\r\n\f"}) {
        device->sendNotification(Data(piece.begin(), piece.end()));
    }
    EXPECT_TRUE(runUntil([&] { return printer->batteryLevel() != "100"; }, 10s));
    runFor(500ms);
    EXPECT_EQ(printer->batteryLevel(), "44");
    EXPECT_EQ(device->notifications().size(), before + 4);
}

// BlueZ reports a device's signal strength again and again while it scans; the central reports
// the peripheral once per scan, as the platform does, so that the adapter's printer object is
// not replaced behind the host's back.
TEST_F(BluezTest, ReportsAPeripheralOncePerScan) {
    const auto device = addBluezPrinter();
    const auto printer = discover();
    ASSERT_NE(printer, nullptr);
    for (int i = 0; i < 5; ++i) {
        device->advertise();
        runFor(200ms);
    }
    settle();
    EXPECT_EQ(recorder->count(ZemAdapterEvent::found), 1u);
    EXPECT_EQ(adapter->getPrinters().front(), printer);

    adapter->cancelDiscovery();
    adapter->startDiscovery();
    EXPECT_TRUE(runUntil([&] { return recorder->count(ZemAdapterEvent::found) == 2; }, 10s));
}

// A second adapter retrieves the printer by the identifier the first one saw: the identifier
// comes from the adapter's and the device's addresses, so it is the same for every central.
TEST_F(BluezTest, RetrievesAKnownPrinterByItsIdentifier) {
    addBluezPrinter();
    const auto printer = discover();
    ASSERT_NE(printer, nullptr);
    const std::string identifier = printer->identifier();
    adapter->cancelDiscovery();
    runFor(1s);

    console.clear();
    auto second = ZemAdapter::getDefaultAdapter();
    // Its scan, started by its first state report, is stopped: a discovery would replace the
    // retrieved printer in its registry.
    ASSERT_TRUE(runUntil([&] { return console.count("DidUpdateState:poweredOn") == 1; }, 10s));
    second->cancelDiscovery();
    settle();
    const auto retrieved = second->getPrinter(identifier);
    ASSERT_NE(retrieved, nullptr);
    EXPECT_EQ(retrieved->identifier(), identifier);
    EXPECT_EQ(second->getPrinter("00000000-0000-0000-0000-000000000000"), nullptr);
    printers.push_back(retrieved);
    retrieved->addDelgete(recorder);
    retrieved->open();
    EXPECT_TRUE(runUntil([&] { return retrieved->connection() == Connection::connected; }));
}

// Writes come from the job queue and the main queue at once; BlueZ takes one at a time per
// characteristic, so the backend queues them and every byte arrives, in order, none refused.
TEST_F(BluezTest, WritesFromTwoThreadsQueueAndArriveInOrder) {
    const auto printer = connectBluezPrinter();
    ASSERT_NE(printer, nullptr);
    runFor(1s);
    device->clearRecords();
    const auto before = fake->counters().writes;
    const auto peripheral = printer->peripheral();
    const auto characteristic = printer->characteristic();
    ASSERT_NE(characteristic, nullptr);
    // Unframed bytes that the printer files as firmware data, in arrival order.
    Data expected;
    std::vector<Data> chunks;
    for (int i = 0; i < 40; ++i) {
        Data chunk(100, static_cast<std::uint8_t>(0x80 + i));
        chunks.push_back(chunk);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) {
            peripheral->writeValue(chunks[static_cast<std::size_t>(i)], characteristic,
                                   ble::WriteType::withResponse);
        }
        done = true;
    });
    while (!done) {
        MainQueue::poll();
    }
    writer.join();
    for (int i = 20; i < 40; ++i) {
        peripheral->writeValue(chunks[static_cast<std::size_t>(i)], characteristic,
                               ble::WriteType::withResponse);
    }
    ASSERT_TRUE(runUntil([&] { return fake->counters().writes - before == 40; }, 30s));
    runFor(500ms);
    EXPECT_EQ(fake->counters().writesInFlightRefused, 0u);
    EXPECT_EQ(device->received(), expected);
    EXPECT_EQ(printer->connection(), Connection::connected);
}

// The printer's only flow control is the pause after each chunk: it must reach the link as
// written, for the writes from the main queue (the connect batches) as for the job queue's,
// although the main queue that runs the bus is the one that pauses. Seen on the bus itself.
TEST_F(BluezTest, TheLinkKeepsThePauseBetweenChunks) {
    // Slower kit time, so that the bus's own jitter stays small against a pause.
    Clock::setScale(4.0);
    BusWatch watch(bus->address());
    const auto printer = connectBluezPrinter();
    ASSERT_NE(printer, nullptr);
    ASSERT_TRUE(printer->printWithImages(pictureImages(2), ZemSettings(), 1));
    ASSERT_TRUE(runUntilJobGone(printer, 900s));
    const auto writes = watch.writes();
    ASSERT_GT(writes.size(), 10u);
    std::size_t close = 0;
    for (std::size_t i = 1; i < writes.size(); ++i) {
        const auto gap = writes[i].at - writes[i - 1].at;
        if (gap < 45ms) {
            ++close;
            ADD_FAILURE() << "writes " << i - 1 << " and " << i << " only "
                          << std::chrono::duration<double, std::milli>(gap).count()
                          << " ms apart (kit time)";
        }
    }
    EXPECT_EQ(close, 0u);
    EXPECT_THAT(device->violations(), ::testing::IsEmpty());
}

// A slow link (the smallest MTU, a slow answer to every piece) takes less than the writer
// gives it: the writer waits for the link, so the progress of a pass is what the link took,
// not what was queued for it.
TEST_F(BluezTest, ProgressFollowsWhatTheLinkTook) {
    FakeFaults faults;
    faults.mtu = 23;
    faults.writeLatency = 15ms;
    fake->setFaults(faults);
    const auto printer = connectBluezPrinter();
    ASSERT_NE(printer, nullptr);
    runFor(1s);
    device->clearRecords();
    ASSERT_TRUE(printer->printWithImages(pictureImages(2), ZemSettings(), 1));
    ASSERT_TRUE(runUntil(
        [&] {
            const auto job = printer->job();
            return job && job->totalData() > 0 && job->sendedData() == job->totalData();
        },
        300s));
    const auto total = static_cast<std::size_t>(printer->job()->totalData());
    const auto taken = device->received().size();
    EXPECT_GE(taken + 3 * 154, total) << "progress ran ahead of the link";
    ASSERT_TRUE(runUntilJobGone(printer, 900s));
    EXPECT_EQ(fake->counters().writesInFlightRefused, 0u);
}

// The system bus itself goes away (and BlueZ with it): the printer is disconnected, the central
// reports unsupported and says why, and nothing waits on the dead bus.
TEST_F(BluezTest, TheBusGoingAwayDisconnectsAndMakesBluetoothUnsupported) {
    const auto printer = connectBluezPrinter();
    ASSERT_NE(printer, nullptr);
    ASSERT_TRUE(printer->printWithImages(pictureImages(3), ZemSettings(), 1));
    ASSERT_TRUE(runUntil([&] { return pagesReceived(*device) >= 1; }, 300s));
    fake.reset();
    EXPECT_TRUE(bus->stop());
    EXPECT_TRUE(runUntil(
        [&] { return adapter->centralManager()->state() == ble::ManagerState::unsupported; }));
    runFor(2s);
    settle();
    EXPECT_EQ(printer->connection(), Connection::disconnected);
    EXPECT_EQ(printer->job(), nullptr);
    EXPECT_EQ(adapter->centralManager()->state(), ble::ManagerState::unsupported);
    EXPECT_EQ(console.countStartingWith("BlueZ: lost the system bus"), 1u);
    EXPECT_TRUE(adapter->getPrinters().empty());
    // Requests to a central without its bus are dropped, not thrown.
    printer->open();
    adapter->startDiscovery();
    runFor(1s);
    EXPECT_EQ(printer->connection(), Connection::disconnected);
}

// --- The adapter ---

// The printer is seen only on hci1; hci0, first in path order, sees nothing.
struct AdapterCase {
    const char* name;
    bool hci0Powered;
    bool hci1PoweredAtStart; // else switched on once the central has reported its state
    const char* named;       // Options::adapter
    ble::ManagerState firstState;
    bool hci0OffLater = false; // switched off while the central scans on it
};

void PrintTo(const AdapterCase& c, std::ostream* out) {
    *out << c.name;
}

class AdapterChoice : public BluezTest, public ::testing::WithParamInterface<AdapterCase> {
protected:
    std::string printersAdapter() const override { return "hci1"; }
    ble::bluez::Options backendOptions() const override {
        ble::bluez::Options options;
        options.adapter = GetParam().named;
        return options;
    }
};

TEST_P(AdapterChoice, ThePrinterOnThePoweredAdapterIsFoundAndOpened) {
    const auto& c = GetParam();
    fake->addIdleAdapter("hci0", c.hci0Powered);
    if (!c.hci1PoweredAtStart) {
        fake->setPowered(false);
    }
    addBluezPrinter();
    makeAdapter();
    ASSERT_TRUE(runUntil(
        [&] { return adapter->centralManager()->state() != ble::ManagerState::unknown; }, 10s));
    EXPECT_EQ(adapter->centralManager()->state(), c.firstState);
    if (!c.hci1PoweredAtStart) {
        fake->setPowered(true);
    }
    if (c.hci0OffLater) {
        runFor(1s);
        EXPECT_TRUE(adapter->getPrinters().empty()) << "hci0 sees no printer";
        fake->setPowered(false, "hci0");
    }
    const auto printer = discover();
    ASSERT_NE(printer, nullptr);
    printer->open();
    EXPECT_TRUE(runUntil([&] { return printer->connection() == Connection::connected; }));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AdapterChoice,
    ::testing::Values(
        AdapterCase{"FirstAdapterOff", false, true, "", ble::ManagerState::poweredOn},
        AdapterCase{"NamedByName", true, true, "hci1", ble::ManagerState::poweredOn},
        AdapterCase{"NamedByPath", true, true, "/org/bluez/hci1", ble::ManagerState::poweredOn},
        AdapterCase{"NamedByAddress", true, true, "00:1a:7d:da:71:21",
                    ble::ManagerState::poweredOn},
        AdapterCase{"SwitchedOnLater", false, false, "", ble::ManagerState::poweredOff},
        // The scan goes on, on the adapter that is still on.
        AdapterCase{"InUseSwitchedOff", true, true, "", ble::ManagerState::poweredOn, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The backend choice ---

class BackendChoice : public BluezTest {
protected:
    void TearDown() override {
        if (previous) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
        BluezTest::TearDown();
    }
    void useSystemBus(const std::string& address) {
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
            previous = old;
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    std::optional<std::string> previous;
};

// With no choice made, the kit takes BlueZ from the system bus (DBUS_SYSTEM_BUS_ADDRESS).
TEST_F(BackendChoice, WithoutAChoiceTheKitUsesBlueZFromTheSystemBus) {
    useSystemBus(bus->address());
    ble::clearBackendChoice();
    addBluezPrinter();
    const auto printer = discover();
    ASSERT_NE(printer, nullptr);
    printer->open();
    EXPECT_TRUE(runUntil([&] { return printer->connection() == Connection::connected; }));
}

struct AbsentCase {
    const char* name;
    bool busUp;        // a bus at the address
    bool bluezServing; // org.bluez on it
    ble::ManagerState state;
    const char* line; // the start of the one console line that says why
};

class BluezAbsent : public BackendChoice, public ::testing::WithParamInterface<AbsentCase> {};

// Without a bus the central reports unsupported; with the bus up but no bluetoothd on it,
// resetting, a state to wait in. Either once, and the console says why in one line; nothing is
// scanned and no printer appears.
TEST_P(BluezAbsent, TheCentralReportsTheStateAndSaysWhy) {
    const auto& c = GetParam();
    if (!c.bluezServing) {
        fake->stopDaemon();
        runFor(200ms);
    }
    useSystemBus(c.busUp ? bus->address() : "unix:path=/nonexistent/zem-no-bus");
    ble::clearBackendChoice();
    console.clear();
    makeAdapter();
    ASSERT_TRUE(runUntil(
        [&] { return adapter->centralManager()->state() != ble::ManagerState::unknown; }, 10s));
    runFor(1s);
    EXPECT_EQ(adapter->centralManager()->state(), c.state);
    EXPECT_EQ(console.countStartingWith(c.line), 1u);
    EXPECT_EQ(console.countStartingWith("DidUpdateState:"), 1u);
    EXPECT_TRUE(adapter->getPrinters().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BluezAbsent,
    ::testing::Values(AbsentCase{"NoBus", false, false, ble::ManagerState::unsupported,
                                 "BlueZ: cannot open the system bus"},
                      AbsentCase{"NoBluez", true, false, ble::ManagerState::resetting,
                                 "BlueZ: org.bluez is not on the system bus; Bluetooth LE is "
                                 "resetting until bluetoothd appears"}),
    [](const auto& info) { return std::string(info.param.name); });

// bluetoothd starting after the host: the central waits in resetting, then powers on by
// itself when org.bluez appears, and the adapter scans and finds the printer.
TEST_F(BackendChoice, BluetoothdStartingLateIsWaitedFor) {
    fake->stopDaemon();
    runFor(200ms);
    addBluezPrinter();
    console.clear();
    makeAdapter();
    ASSERT_TRUE(runUntil(
        [&] { return adapter->centralManager()->state() == ble::ManagerState::resetting; }, 10s));
    runFor(3s);
    fake->startDaemon();
    EXPECT_TRUE(runUntil(
        [&] { return adapter->centralManager()->state() == ble::ManagerState::poweredOn; }, 10s));
    EXPECT_TRUE(runUntil([&] { return recorder->count(ZemAdapterEvent::found) > 0; }, 30s));
}

TEST_F(BackendChoice, ChoosingNoBackendSaysSoOnce) {
    ble::setBackend(nullptr);
    console.clear();
    makeAdapter();
    runFor(1s);
    EXPECT_EQ(adapter->centralManager()->state(), ble::ManagerState::unsupported);
    EXPECT_EQ(console.count("Bluetooth LE: the host chose no backend; Bluetooth LE is unsupported"),
              1u);
}

// A bus that refuses us BlueZ (its policy denies the calls) makes Bluetooth unauthorized.
class BluezRefused : public BluezTest {
protected:
    std::string busPolicy() const override {
        return "  <policy context=\"mandatory\">\n"
               "    <deny send_destination=\"org.bluez\"/>\n"
               "  </policy>\n";
    }
};

TEST_F(BluezRefused, TheCentralReportsUnauthorized) {
    addBluezPrinter();
    console.clear();
    makeAdapter();
    ASSERT_TRUE(runUntil(
        [&] { return adapter->centralManager()->state() != ble::ManagerState::unknown; }, 10s));
    runFor(500ms);
    EXPECT_EQ(adapter->centralManager()->state(), ble::ManagerState::unauthorized);
    EXPECT_EQ(console.countStartingWith("BlueZ: the bus refused access to org.bluez"), 1u);
    EXPECT_TRUE(adapter->getPrinters().empty());
}

} // namespace
} // namespace zem::testing
