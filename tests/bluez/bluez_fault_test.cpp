// BlueZ's faults, one row each: the fault strikes at opening, on a connected printer or in the
// middle of a pass; the story ends with the connection state and the events the session
// promises, no job left and nothing hung, and the printer opens again once the fault is gone.
#include "bluez/bluez_fixture.hpp"

#include <gmock/gmock.h>

#include <functional>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

class FaultStory;

enum class Stage {
    opening,   // the faults are in place before open()
    connected, // strikes once the printer is connected
    inPass,    // strikes once the printer has taken the first page of a job
};

struct FaultRow {
    const char* name;
    FakeFaults bluez;
    sim::Faults printer;
    ble::bluez::Options options;
    Stage stage;
    std::function<void(FaultStory&)> strike; // at the stage; none at opening
    Connection end;
    std::vector<E> events;                  // the connection events of the story, in order
    std::function<void(FaultStory&)> check; // what else the row must show
};

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

class FaultStory : public BluezTest, public ::testing::WithParamInterface<FaultRow> {
public:
    ble::bluez::Options backendOptions() const override { return GetParam().options; }

    // For the rows' scripts.
    using BluezTest::fake;
    using JobTest::device;
    using JobTest::jobs;
    using JobTest::runUntilJobGone;
    using SessionTest::adapter;
    using SessionTest::console;
    using SessionTest::recorder;
    using SessionTest::runUntil;

    static std::vector<E> connectionEvents(const std::vector<E>& events) {
        std::vector<E> picked;
        for (const auto event : events) {
            if (event == E::connectionConnected || event == E::connectionFailed ||
                event == E::connectionDisconnected) {
                picked.push_back(event);
            }
        }
        return picked;
    }

    std::shared_ptr<ZemPrinter> printer;
};

TEST_P(FaultStory, EndsInThePromisedStateAndOpensAgain) {
    const auto& row = GetParam();
    fake->setFaults(row.bluez);
    device = addBluezPrinter();
    device->setFaults(row.printer);
    printer = discover();
    ASSERT_NE(printer, nullptr);
    jobs = std::make_shared<JobRecorder>(device);
    printer->addDelgete(jobs);
    printer->open();

    if (row.stage != Stage::opening) {
        ASSERT_TRUE(runUntil([&] { return printer->connection() == Connection::connected; }));
        ASSERT_TRUE(runUntil([&] { return printer->serialNumber() != "?"; }));
        settle();
    }
    if (row.stage == Stage::inPass) {
        ASSERT_TRUE(printer->printWithImages(pictureImages(6), ZemSettings(), 1));
        ASSERT_TRUE(runUntil([&] { return pagesReceived(*device) >= 1; }, 300s));
    }
    if (row.strike) {
        row.strike(*this);
    }

    // The state the session promises, reached and kept.
    EXPECT_TRUE(runUntil([&] { return printer->connection() == row.end; }, 300s));
    runFor(5s);
    settle();
    EXPECT_EQ(printer->connection(), row.end);
    EXPECT_EQ(printer->job(), nullptr);
    EXPECT_THAT(connectionEvents(recorder->events), ElementsAreArray(row.events));
    EXPECT_EQ(fake->counters().writesInFlightRefused, 0u);
    if (row.check) {
        row.check(*this);
    }
    if (row.end == Connection::connected) {
        return;
    }

    // The fault gone, the printer is found and opened again.
    fake->setFaults({});
    device->setFaults({});
    fake->startDaemon();
    fake->setPowered(true);
    runFor(1s);
    recorder->adapterEvents.clear();
    adapter->startDiscovery();
    ASSERT_TRUE(runUntil([&] { return recorder->count(ZemAdapterEvent::found) > 0; }));
    // No later discovery may replace the printer about to be opened.
    adapter->cancelDiscovery();
    settle();
    ASSERT_EQ(adapter->getPrinters().size(), 1u);
    const auto again = adapter->getPrinters().front();
    printers.push_back(again);
    const auto notifies = fake->counters().startNotifies;
    again->open();
    EXPECT_TRUE(runUntil([&] { return again->connection() == Connection::connected; }));
    EXPECT_EQ(fake->counters().startNotifies, notifies + 1) << "notifications on every connection";
}

FakeFaults bluezWith(std::function<void(FakeFaults&)> change) {
    FakeFaults faults;
    change(faults);
    return faults;
}

sim::Faults attErrorOnFirstWrite(int code) {
    sim::Faults faults;
    faults.attErrorOnWrite = 1;
    faults.attErrorCode = code;
    return faults;
}

ble::bluez::Options shortTimeouts() {
    ble::bluez::Options options;
    options.connectTimeout = 300ms;
    options.servicesTimeout = 300ms;
    return options;
}

const std::vector<E> connectedThenDisconnected = {E::connectionConnected,
                                                  E::connectionDisconnected};

// From the next write on, BlueZ answers `count` writes with this error.
std::function<void(FaultStory&)> failWrites(const char* name, const char* message,
                                            std::size_t count) {
    return [=](FaultStory& s) {
        auto faults = s.fake->faults();
        faults.writeError = {name, message, count};
        s.fake->setFaults(faults);
    };
}

// A write BlueZ could not make ends the link in the middle of the job, with one console line:
// the job is aborted, never reported as ended, and BlueZ is told to disconnect.
FaultRow writeFailsInAPass(const char* name, const char* error, const char* message,
                           std::size_t count = 1) {
    return {name,
            {},
            {},
            {},
            Stage::inPass,
            failWrites(error, message, count),
            Connection::disconnected,
            connectedThenDisconnected,
            [](FaultStory& s) {
                EXPECT_EQ(s.jobs->count(E::jobAborted), 1u);
                EXPECT_EQ(s.jobs->count(E::jobEnded), 0u);
                EXPECT_EQ(s.console.countStartingWith("BlueZ: a write of"), 1u);
                EXPECT_GE(s.fake->counters().disconnects, 1u);
                EXPECT_FALSE(s.device->isConnected());
            }};
}
const std::vector<E> failedThenDisconnected = {E::connectionFailed, E::connectionDisconnected};

const FaultRow rows[] = {
    {"AdapterSwitchedOffWhileConnected",
     {},
     {},
     {},
     Stage::connected,
     [](FaultStory& s) { s.fake->setPowered(false); },
     Connection::disconnected,
     connectedThenDisconnected,
     [](FaultStory& s) {
         EXPECT_EQ(s.recorder->count(ZemAdapterEvent::poweredOff), 1u);
         EXPECT_EQ(s.adapter->centralManager()->state(), ble::ManagerState::poweredOff);
         EXPECT_FALSE(s.device->isConnected());
     }},
    {"ConnectFails",
     bluezWith([](auto& f) { f.connect = FakeFaults::Connect::fail; }),
     {},
     {},
     Stage::opening,
     nullptr,
     Connection::disconnected,
     failedThenDisconnected,
     [](FaultStory& s) { EXPECT_EQ(s.console.countStartingWith("didFailToConnect\uFF1A"), 1u); }},
    // The session's own connect timeout ends it: the pending connect is cancelled and reported
    // once, and BlueZ is told to stop trying.
    {"ConnectNeverAnswered",
     bluezWith([](auto& f) { f.connect = FakeFaults::Connect::neverAnswer; }),
     {},
     {},
     Stage::opening,
     nullptr,
     Connection::disconnected,
     failedThenDisconnected,
     [](FaultStory& s) {
         EXPECT_EQ(s.fake->counters().disconnects, 1u);
         EXPECT_EQ(s.console.countStartingWith("didDisconnectPeripheral\uFF1A"), 1u);
         EXPECT_EQ(s.console.countStartingWith("didFailToConnect\uFF1A"), 0u);
     }},
    {"ConnectTimesOutBeforeTheSession",
     bluezWith([](auto& f) { f.connect = FakeFaults::Connect::neverAnswer; }),
     {},
     shortTimeouts(),
     Stage::opening,
     nullptr,
     Connection::disconnected,
     failedThenDisconnected,
     [](FaultStory& s) {
         bool timeout = false;
         for (const auto& line : s.console.lines()) {
             timeout |= line.starts_with("didFailToConnect\uFF1A") &&
                        line.find("Code=6") != std::string::npos;
         }
         EXPECT_TRUE(timeout) << "a connect timeout, as a central error";
     }},
    {"ServicesResolvedLate",
     bluezWith([](auto& f) { f.servicesResolvedAfter = 3s; }),
     {},
     {},
     Stage::opening,
     nullptr,
     Connection::connected,
     {E::connectionConnected},
     nullptr},
    {"ServicesNeverResolved",
     bluezWith([](auto& f) { f.servicesResolvedAfter.reset(); }),
     {},
     shortTimeouts(),
     Stage::opening,
     nullptr,
     Connection::disconnected,
     failedThenDisconnected,
     [](FaultStory& s) {
         EXPECT_EQ(s.console.countStartingWith("BlueZ: the services of"), 1u);
         EXPECT_FALSE(s.device->isConnected());
     }},
    // BlueZ answers the write with NotPermitted "Not paired": insufficient encryption, which the
    // session ends the connection for.
    {"NotPairedOnAWrite",
     {},
     attErrorOnFirstWrite(ble::attInsufficientEncryption),
     {},
     Stage::opening,
     nullptr,
     Connection::disconnected,
     failedThenDisconnected,
     [](FaultStory& s) { EXPECT_FALSE(s.device->isConnected()); }},
    writeFailsInAPass("WriteFailedInAPass", "org.bluez.Error.Failed", "Operation failed"),
    writeFailsInAPass("WriteNotConnectedInAPass", "org.bluez.Error.NotConnected", "Not Connected"),
    writeFailsInAPass("WriteFailedNotConnectedInAPass", "org.bluez.Error.Failed", "Not connected"),
    // Refused as in progress again and again: retried for a bounded time, then a failure.
    writeFailsInAPass("WriteInProgressForever", "org.bluez.Error.InProgress", "In Progress", 1000),
    // Another client's write is in flight for a moment: the write goes out again, in order,
    // and the job prints whole.
    {"WriteInProgressForAMoment",
     {},
     {},
     {},
     Stage::inPass,
     [](FaultStory& s) {
         failWrites("org.bluez.Error.InProgress", "In Progress", 3)(s);
         EXPECT_TRUE(s.runUntilJobGone(s.printer, 900s));
     },
     Connection::connected,
     {E::connectionConnected},
     [](FaultStory& s) {
         EXPECT_THAT(s.jobs->jobEvents(), ElementsAreArray(wholeJobEvents(6, 1)));
         const auto received = s.device->jobs();
         ASSERT_EQ(received.size(), 1u);
         expectJobsAsSent(received, sentPasses(pictureImages(6)));
         EXPECT_EQ(s.console.countStartingWith("BlueZ: a write of"), 0u);
     }},
    // The printer refuses every write from some point on: a link that takes nothing ends
    // after 32 refusals in a row, though the printer says nothing.
    {"PrinterRefusesEveryWriteInAPass",
     {},
     {},
     {},
     Stage::inPass,
     failWrites("org.bluez.Error.NotPermitted", "Write not permitted", 1000000),
     Connection::disconnected,
     connectedThenDisconnected,
     [](FaultStory& s) {
         EXPECT_EQ(s.jobs->count(E::jobAborted), 1u);
         EXPECT_EQ(s.console.countStartingWith("BlueZ: the printer refused 32 writes"), 1u);
     }},
    // The printer's own ATT error is the session's to judge (it goes on); the console says so.
    {"PrinterAnswersAWriteWithAnAttError",
     bluezWith([](auto& f) {
         f.writeError = {"org.bluez.Error.Failed", "Operation failed with ATT error: 0x80", 1};
     }),
     {},
     {},
     Stage::opening,
     nullptr,
     Connection::connected,
     {E::connectionConnected},
     [](FaultStory& s) {
         EXPECT_EQ(s.console.countStartingWith("BlueZ: the printer refused a write of"), 1u);
         EXPECT_EQ(s.console.countStartingWith("BlueZ: a write of"), 0u);
     }},
    // bluetoothd stops answering in the middle of a job: the write's timeout (longer than
    // BlueZ's own ATT timeout of 30 s) ends the link; the queued writes are not released in a
    // burst, and no write is refused as in progress.
    {"BluetoothdStopsAnsweringInAPass",
     {},
     {},
     [] {
         ble::bluez::Options options;
         options.writeTimeout = 300ms;
         return options;
     }(),
     Stage::inPass,
     [](FaultStory& s) {
         auto faults = s.fake->faults();
         faults.hung = true;
         s.fake->setFaults(faults);
     },
     Connection::disconnected,
     connectedThenDisconnected,
     [](FaultStory& s) {
         EXPECT_GT(ble::bluez::Options{}.writeTimeout, 30s);
         EXPECT_EQ(s.jobs->count(E::jobAborted), 1u);
         EXPECT_EQ(s.jobs->count(E::jobEnded), 0u);
         EXPECT_EQ(s.console.countStartingWith("BlueZ: a write of"), 1u);
     }},
    // The printer's services change on an idle link: the old characteristic is gone and the
    // new one is not subscribed, so the link ends rather than wait for a write into nothing.
    {"ServicesChangeWhileConnected",
     {},
     {},
     {},
     Stage::connected,
     [](FaultStory& s) { s.fake->changeServices(s.device); },
     Connection::disconnected,
     connectedThenDisconnected,
     [](FaultStory& s) {
         EXPECT_EQ(s.console.countStartingWith("BlueZ: the GATT services of"), 1u);
         EXPECT_GE(s.fake->counters().disconnects, 1u);
     }},
    {"ServicesUnresolvedWhileConnected",
     {},
     {},
     {},
     Stage::connected,
     [](FaultStory& s) { s.fake->unresolveServices(s.device); },
     Connection::disconnected,
     connectedThenDisconnected,
     [](FaultStory& s) {
         EXPECT_EQ(s.console.countStartingWith("BlueZ: the GATT services of"), 1u);
     }},
    // The printer ends the job after its first page: the job's events are those of any end,
    // and the console says how many pages of how many were printed.
    {"PrinterPrintsFewerPagesThanSent",
     {},
     [] {
         sim::Faults faults;
         faults.endJobAfterPages = 1;
         return faults;
     }(),
     {},
     Stage::inPass,
     [](FaultStory& s) { EXPECT_TRUE(s.runUntilJobGone(s.printer, 900s)); },
     Connection::connected,
     {E::connectionConnected},
     [](FaultStory& s) {
         EXPECT_EQ(s.jobs->count(E::jobEnded), 1u);
         EXPECT_EQ(s.console.count("onReceiveJobEvent: the printer printed 1 of the 6 pages the "
                                   "job sent"),
                   1u);
     }},
    {"WriteNotPermitted",
     {},
     attErrorOnFirstWrite(ble::attWriteNotPermitted),
     {},
     Stage::opening,
     nullptr,
     Connection::connected,
     {E::connectionConnected},
     nullptr},
    {"LinkLostInAPass",
     {},
     {},
     {},
     Stage::inPass,
     [](FaultStory& s) { s.device->dropConnection(); },
     Connection::disconnected,
     connectedThenDisconnected,
     [](FaultStory& s) { EXPECT_EQ(s.jobs->count(E::jobAborted), 1u); }},
    // BlueZ links the device again by itself after the loss; the kit ends that link, which
    // nobody asked for.
    {"LinkLostAndBlueZReconnects",
     bluezWith([](auto& f) { f.reconnectAfterLinkLoss = true; }),
     {},
     {},
     Stage::connected,
     [](FaultStory& s) { s.device->dropConnection(); },
     Connection::disconnected,
     connectedThenDisconnected,
     [](FaultStory& s) {
         EXPECT_TRUE(s.runUntil(
             [&] { return s.fake->counters().autoReconnects == 1 && !s.device->isConnected(); }));
         EXPECT_EQ(s.console.countStartingWith("BlueZ: /org/bluez/hci0/dev_"), 1u);
     }},
    {"DeviceRemovedWhileConnected",
     {},
     {},
     {},
     Stage::connected,
     [](FaultStory& s) { s.fake->removeDevice(s.device); },
     Connection::disconnected,
     connectedThenDisconnected,
     [](FaultStory& s) { EXPECT_FALSE(s.device->isConnected()); }},
    {"BluetoothdGoneWhileConnected",
     {},
     {},
     {},
     Stage::connected,
     [](FaultStory& s) { s.fake->stopDaemon(); },
     Connection::disconnected,
     connectedThenDisconnected,
     [](FaultStory& s) {
         EXPECT_EQ(s.adapter->centralManager()->state(), ble::ManagerState::resetting);
         EXPECT_EQ(s.recorder->count(ZemAdapterEvent::poweredOff), 0u);
         EXPECT_TRUE(s.adapter->getPrinters().empty());
     }},
    {"BluetoothdGoneInAPass",
     {},
     {},
     {},
     Stage::inPass,
     [](FaultStory& s) { s.fake->stopDaemon(); },
     Connection::disconnected,
     connectedThenDisconnected,
     [](FaultStory& s) { EXPECT_EQ(s.jobs->count(E::jobAborted), 1u); }},
    // A link whose MTU cannot take the kit's chunks: BlueZ would turn each into a long write;
    // the kit cuts them into pieces the link takes, in order, and says so once.
    {"MtuSmallerThanAChunk",
     bluezWith([](auto& f) { f.mtu = 100; }),
     {},
     {},
     Stage::opening,
     nullptr,
     Connection::connected,
     {E::connectionConnected},
     [](FaultStory& s) {
         EXPECT_EQ(s.fake->counters().longWrites, 0u);
         EXPECT_EQ(s.console.countStartingWith(
                       "BlueZ: the link's MTU (100) takes writes of at most 97 bytes"),
                   1u);
         for (const auto& write : s.device->writes()) {
             EXPECT_LE(write.bytes.size(), 97u);
         }
         EXPECT_EQ(s.printer->serialNumber(), "QP0000001");
         EXPECT_THAT(s.device->violations(), ::testing::IsEmpty());
     }},
    // BlueZ before 5.62 tells no MTU: the kit cuts its writes for the smallest link, which
    // is what this one is; a long write would be refused and the printer never answer.
    {"NoMtuProperty",
     bluezWith([](auto& f) {
         f.mtu = 23;
         f.mtuProperty = false;
     }),
     {},
     {},
     Stage::opening,
     nullptr,
     Connection::connected,
     {E::connectionConnected},
     [](FaultStory& s) {
         EXPECT_EQ(s.fake->counters().longWrites, 0u);
         for (const auto& write : s.device->writes()) {
             EXPECT_LE(write.bytes.size(), 20u);
         }
         EXPECT_EQ(s.printer->serialNumber(), "QP0000001");
     }},
};

INSTANTIATE_TEST_SUITE_P(Rows, FaultStory, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zem::testing
