// Whole connection stories against the simulated printer: discovery, opening, the GATT set-up,
// the first notification, polling, timeouts, failures and the ways a connection ends.
#include "session_fixture.hpp"

#include "zemkit/config.hpp"

#include <gmock/gmock.h>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using E = ZemPrinterEvent;

// Joins the lists in the order given and keeps repeats, so one batch of commands can be listed
// twice to expect it twice.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST_F(SessionTest, DiscoverOpenConnectReportAndPollEverySixtySeconds) {
    const auto device = addPrinter();
    sim::Shaping whole; // each reply in one notification: the first holds the first report
    whole.maxNotificationSize = 0;
    device->setShaping(whole);
    makeAdapter();
    ASSERT_TRUE(runUntil([&] { return recorder->count(ZemAdapterEvent::found) > 0; }));
    ASSERT_EQ(adapter->getPrinters().size(), 1u);
    const auto printer = discover();
    EXPECT_EQ(printer->name(), "Quelt Printer 01");
    EXPECT_EQ(printer->identifier(), device->identifier().uuidString());
    EXPECT_EQ(printer->connection(), Connection::disconnected);
    EXPECT_EQ(printer->deviceStatus(), DeviceStatus::disconnected);
    EXPECT_EQ(printer->batteryLevel(), "?");

    printer->open();
    // The state changes inside open() itself, before the queue gets a turn. The later steps of the
    // connection all need the queue to run.
    EXPECT_EQ(printer->connection(), Connection::connecting);
    EXPECT_EQ(console.count(connectionLine(Connection::disconnected, Connection::connecting)), 1u);
    ASSERT_TRUE(runUntil([&] { return printer->characteristic() != nullptr; }));
    EXPECT_EQ(printer->connectionTimer(), nullptr) << "the set-up stops the connect timeout";
    // The set-up leaves the printer connecting until the first notification arrives.
    ASSERT_TRUE(runUntil([&] { return recorder->count(E::connectionConnected) == 1; }));
    EXPECT_EQ(printer->connection(), Connection::connected);
    // "?" stands for a serial number not yet reported. Its arrival shows that answers are being
    // read, and the two seconds after it let the timer's first batch finish.
    ASSERT_TRUE(runUntil([&] { return printer->serialNumber() != "?"; }));
    runFor(2s);

    // The first report (ready, online) creates the timer, which polls at once: two batches.
    EXPECT_EQ(printer->deviceStatus(), DeviceStatus::ready);
    EXPECT_TRUE(printer->online());
    EXPECT_TRUE(printer->enable());
    ASSERT_NE(printer->confirmationTimer(), nullptr);
    EXPECT_THAT(device->commands(),
                ElementsAreArray(concat({initialisationLines(), inquiryLines(), inquiryLines()})));
    // Two inquiry batches but one confirmation line: the first batch follows the initialisation
    // and is not a poll, so only the timer's immediate one logs.
    EXPECT_EQ(console.count("confirmation"), 1u);

    // The replies set every property.
    EXPECT_EQ(printer->batteryLevel(), "100");
    EXPECT_EQ(printer->inkAmount(), "80");
    EXPECT_EQ(printer->chargeState(), ChargeState::nonCharging);
    EXPECT_EQ(printer->firmwareVersion(), "1.00");
    EXPECT_EQ(printer->autoOff(), AutoOffTime::never);
    EXPECT_TRUE(printer->buzzer());
    EXPECT_EQ(printer->decap(), 0);
    EXPECT_EQ(printer->serialNumber(), "QP0000001");

    // A status report that changes the status comes before connectionConnected; the value
    // changes follow (the first batch's answers, each once: the second batch changes nothing).
    ASSERT_FALSE(recorder->events.empty());
    // Splits the recorded events at the first connectionConnected, so that what came before it can
    // be counted apart from the totals below.
    const auto connected =
        std::find(recorder->events.begin(), recorder->events.end(), E::connectionConnected);
    EXPECT_EQ(std::count(recorder->events.begin(), connected, E::statusChanged), 1)
        << "the device report of the first notification";
    EXPECT_EQ(recorder->count(E::informationChanged), 1u);
    EXPECT_EQ(recorder->count(E::statusChanged), 6u)
        << "status, ink, charge, battery, buzzer, serial";
    EXPECT_EQ(recorder->count(E::onlineChanged), 0u);

    // Every 60 s one more batch, on the main queue.
    const auto batteryInquiries = [&] { return commandCount(device, "@PJL INQUIRE BATTERY"); };
    // About 52 s after the first poll nothing new may have been sent. The next batch comes at
    // about 60 s, inside the 20 s limit below, and the same pattern is repeated for the one after
    // it.
    runFor(50s);
    EXPECT_EQ(batteryInquiries(), 2u);
    ASSERT_TRUE(runUntil([&] { return batteryInquiries() == 3; }, 20s));
    runFor(55s);
    EXPECT_EQ(batteryInquiries(), 3u);
    ASSERT_TRUE(runUntil([&] { return batteryInquiries() == 4; }, 20s));
    // The polls are the immediate one and those after 60 s and 120 s. With the batch sent at
    // set-up that makes the four counted above.
    EXPECT_EQ(console.count("confirmation"), 3u);
    EXPECT_THAT(device->violations(), ElementsAre());
    // Longer commands have to be split: no single write may be larger than the window.
    for (const auto& write : device->writes()) {
        EXPECT_LE(write.bytes.size(), static_cast<std::size_t>(windowSize));
    }
}

TEST_F(SessionTest, OpenActsOnlyWhenDisconnectedAndBluetoothIsOn) {
    addPrinter();
    const auto printer = discover();
    printer->open();
    // The second call finds the printer already connecting and is ignored, so only one change of
    // state is logged.
    printer->open();
    EXPECT_EQ(console.countStartingWith("onConnectionChange()"), 1u);
    ASSERT_TRUE(runUntil([&] { return printer->connection() == Connection::connected; }));
    // On a connected printer open() neither restarts the set-up nor reports the connection a
    // second time.
    printer->open();
    runFor(1s);
    EXPECT_EQ(printer->connection(), Connection::connected);
    EXPECT_EQ(recorder->count(E::connectionConnected), 1u);

    printer->close();
    runFor(1s);
    recorder->events.clear();
    // The close above logged its own changes of state, which would spoil the count of zero below.
    console.clear();
    backend->setPoweredOn(false);
    runFor(1s);
    // With Bluetooth off open() returns without leaving disconnected, and it reports no failure: a
    // host sees neither an event nor a change of state.
    printer->open();
    runFor(1s);
    EXPECT_EQ(printer->connection(), Connection::disconnected);
    EXPECT_THAT(recorder->events, ElementsAre());
    EXPECT_EQ(console.countStartingWith("onConnectionChange()"), 0u);

    printer->close(); // disconnected: nothing
    runFor(1s);
    EXPECT_THAT(recorder->events, ElementsAre());
}

// The faults of a peripheral that never answers a connect.
sim::Faults silent() {
    sim::Faults faults;
    // Just the answer to the connect is changed, so an attempt against this peripheral can end
    // only by the timeout or by a close.
    faults.connect = sim::ConnectBehaviour::neverAnswer;
    return faults;
}

TEST_F(SessionTest, ConnectTimeoutFailsThenClosesAndCancelsTheConnection) {
    const auto printer = discoverFaulty(silent());
    printer->open();
    // Five seconds before the 60 s timeout nothing may have happened yet. The 10 s limit below
    // then reaches to 65 s.
    runFor(55s);
    EXPECT_EQ(printer->connection(), Connection::connecting);
    EXPECT_THAT(recorder->events, ElementsAre());
    ASSERT_TRUE(runUntil([&] { return recorder->events.size() >= 2; }, 10s));
    EXPECT_THAT(recorder->events, ElementsAre(E::connectionFailed, E::connectionDisconnected));
    EXPECT_EQ(printer->connection(), Connection::disconnected);
    EXPECT_EQ(printer->connectionTimer(), nullptr);
    // The timeout goes through the ordinary close: first disconnecting, then disconnected, each
    // logged once.
    EXPECT_EQ(console.count(connectionLine(Connection::connecting, Connection::disconnecting)), 1u);
    EXPECT_EQ(console.count(connectionLine(Connection::disconnecting, Connection::disconnected)),
              1u);
    runFor(70s);
    EXPECT_EQ(recorder->events.size(), 2u) << "the one-shot timer fires once";
}

// A close does not stop the connect timer: 60 s after open() it still reports a failure.
TEST_F(SessionTest, CloseBeforeTheSetUpLeavesTheTimeoutToFireLater) {
    const auto printer = discoverFaulty(silent());
    printer->open();
    // Ends the attempt at once for the host, but the timer armed by open() keeps running.
    printer->close();
    ASSERT_TRUE(runUntil([&] { return !recorder->events.empty(); }));
    EXPECT_THAT(recorder->events, ElementsAre(E::connectionDisconnected));
    // The failure comes about 60 s after open(), long after the disconnection, so a host must
    // expect connectionFailed on a printer that is already disconnected.
    ASSERT_TRUE(runUntil([&] { return recorder->events.size() == 2; }, 65s));
    EXPECT_THAT(recorder->events, ElementsAre(E::connectionDisconnected, E::connectionFailed));
    EXPECT_EQ(printer->connection(), Connection::disconnected);
    runFor(5s);
    EXPECT_EQ(recorder->events.size(), 2u) << "the close the timeout makes finds nothing to do";
}

TEST_F(SessionTest, ReopeningReplacesTheConnectTimer) {
    const auto printer = discoverFaulty(silent());
    printer->open();
    printer->close();
    // The first timer is due at 60 s. Opening again at 30 s replaces it with one due at 90 s, so
    // at 65 s the new attempt must still be connecting, and its failure falls inside the 30 s
    // limit that follows.
    runFor(30s);
    printer->open(); // the first attempt's timer is replaced
    runFor(35s);     // 65 s after the first open
    EXPECT_THAT(recorder->events, ElementsAre(E::connectionDisconnected));
    EXPECT_EQ(printer->connection(), Connection::connecting);
    // Three events, not four: the first attempt's timer was replaced and adds no connectionFailed
    // of its own.
    ASSERT_TRUE(runUntil([&] { return recorder->events.size() == 3; }, 30s));
    EXPECT_THAT(recorder->events, ElementsAre(E::connectionDisconnected, E::connectionFailed,
                                              E::connectionDisconnected));
}

// Closed and opened again in one turn, connected or still connecting: the old link's end,
// reported after the new open, leaves the new attempt alone, which connects; a link lost later
// still closes the printer.
class ReopenInOneTurn : public SessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReopenInOneTurn, TheReopenWins) {
    const auto device = addPrinter();
    const auto printer = discover();
    ASSERT_NE(printer, nullptr);
    printer->open();
    // The parameter chooses whether the first attempt is complete before it is closed. When it is,
    // settle() lets its traffic finish, so that events of the old connection do not run into the
    // part being checked.
    if (GetParam()) {
        ASSERT_TRUE(runUntil([&] { return printer->connection() == Connection::connected; }));
        settle();
    }
    recorder->events.clear();
    console.clear();

    // Nothing runs the queue between the two calls, so the old link's disconnection can be
    // reported only after the new attempt has begun.
    printer->close();
    printer->open();
    ASSERT_TRUE(runUntil([&] { return printer->connection() == Connection::connected; }));
    settle();
    // The old link's end is reported once, and the one connectionDisconnected comes from close().
    // If the late report were applied to the new attempt, there would be a second one and the
    // printer would not stay connected.
    EXPECT_EQ(console.countStartingWith("DidDisconnectPeripheral\uFF1A"), 1u);
    EXPECT_EQ(recorder->count(E::connectionDisconnected), 1u);
    EXPECT_EQ(recorder->count(E::connectionConnected), 1u);
    EXPECT_EQ(recorder->count(E::connectionFailed), 0u);
    EXPECT_TRUE(device->isConnected());

    // Having passed over the old link's report, the printer must still react to a real loss of the
    // new one.
    device->dropConnection();
    ASSERT_TRUE(runUntil([&] { return printer->connection() == Connection::disconnected; }));
    settle();
    EXPECT_EQ(recorder->count(E::connectionDisconnected), 2u);
}

INSTANTIATE_TEST_SUITE_P(States, ReopenInOneTurn, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "Connected" : "Connecting");
                         });

// One way to fail: connect decides how the connection itself is answered, and gatt breaks one step
// of the set-up that follows a successful connection.
struct SetUpFailure {
    const char* name;
    sim::ConnectBehaviour connect;
    sim::GattFault gatt;
};

class SetUpFailures : public SessionTest, public ::testing::WithParamInterface<SetUpFailure> {};

// Every way the connection or its set-up can fail: connectionFailed and connectionDisconnected
// at once, the connection cancelled, and the still-armed timer's second connectionFailed.
TEST_P(SetUpFailures, FailCloseAndLetTheTimerFailOnceMore) {
    sim::Faults faults;
    faults.connect = GetParam().connect;
    faults.gatt = GetParam().gatt;
    const auto device = addPrinter();
    // The faults have to be in place before open(), since the connect is the first step they can
    // affect.
    device->setFaults(faults);
    const auto printer = discover();
    printer->open();
    // These two events come from the failure itself, long before the 60 s timer, which is still
    // armed.
    ASSERT_TRUE(runUntil([&] { return recorder->events.size() >= 2; }));
    EXPECT_THAT(recorder->events, ElementsAre(E::connectionFailed, E::connectionDisconnected));
    EXPECT_EQ(printer->connection(), Connection::disconnected);
    EXPECT_EQ(printer->characteristic(), nullptr);
    EXPECT_TRUE(runUntil([&] { return !device->isConnected(); }));
    // This line is logged once in each case, even where the connection succeeded and a later step
    // failed, so set-up failures end the same way as a refused connection.
    EXPECT_EQ(console.countStartingWith("DidFailToConnectPeripheral\uFF1A\n"), 1u);
    // The failure leaves the connect timer running. When it fires the printer is already
    // disconnected, so it adds a connectionFailed but no second connectionDisconnected.
    ASSERT_TRUE(runUntil([&] { return recorder->events.size() == 3; }, 65s));
    EXPECT_EQ(recorder->events.back(), E::connectionFailed);
    EXPECT_TRUE(device->commands().empty()) << "nothing is written without the set-up";
}

// Just the first case fails before there is a link. The others connect and then break in the order
// of the set-up: finding the service, finding its characteristic, and switching on notifications.
INSTANTIATE_TEST_SUITE_P(
    Faults, SetUpFailures,
    ::testing::Values(
        SetUpFailure{"connect_fails", sim::ConnectBehaviour::fail, sim::GattFault::none},
        SetUpFailure{"no_service", sim::ConnectBehaviour::succeed, sim::GattFault::noService},
        SetUpFailure{"service_error", sim::ConnectBehaviour::succeed, sim::GattFault::serviceError},
        SetUpFailure{"no_characteristic", sim::ConnectBehaviour::succeed,
                     sim::GattFault::noCharacteristic},
        SetUpFailure{"characteristic_error", sim::ConnectBehaviour::succeed,
                     sim::GattFault::characteristicError},
        SetUpFailure{"notify_refused", sim::ConnectBehaviour::succeed,
                     sim::GattFault::notifyRefused},
        SetUpFailure{"notify_error", sim::ConnectBehaviour::succeed, sim::GattFault::notifyError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, APrinterThatDropsTheConnectionIsClosed) {
    const auto device = addPrinter();
    const auto printer = connect();
    ASSERT_NE(printer, nullptr);
    ASSERT_NE(printer->confirmationTimer(), nullptr);
    // A pointer of our own, because the printer lets go of the timer when it closes. With it the
    // test can check that the timer was stopped and not merely forgotten.
    const auto timer = printer->confirmationTimer();
    recorder->events.clear();
    console.clear();

    device->dropConnection();
    ASSERT_TRUE(runUntil([&] { return !recorder->events.empty(); }));
    EXPECT_THAT(recorder->events, ElementsAre(E::connectionDisconnected));
    EXPECT_EQ(printer->connection(), Connection::disconnected);
    EXPECT_EQ(printer->characteristic(), nullptr);
    EXPECT_EQ(printer->confirmationTimer(), nullptr);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(console.countStartingWith("DidDisconnectPeripheral\uFF1A"), 1u);
    // A lost link passes through disconnecting just as a close() does, so a host sees the same
    // steps either way.
    EXPECT_EQ(console.count(connectionLine(Connection::connected, Connection::disconnecting)), 1u);
    EXPECT_EQ(console.count(connectionLine(Connection::disconnecting, Connection::disconnected)),
              1u);
    // What the printer reported stays until the next connection tells otherwise.
    EXPECT_EQ(printer->deviceStatus(), DeviceStatus::ready);
    EXPECT_EQ(printer->batteryLevel(), "100");

    const auto writes = device->writes().size();
    // 130 s covers two polling periods of 60 s, so a timer left running would have written at
    // least once.
    runFor(130s);
    EXPECT_EQ(device->writes().size(), writes) << "no polling after the close";
    EXPECT_EQ(recorder->events.size(), 1u);

    // The printer can be opened again.
    printer->open();
    ASSERT_TRUE(runUntil([&] { return printer->connection() == Connection::connected; }));
    // One connection from before the drop and one from the reopening: the printer is on a new
    // link.
    EXPECT_EQ(device->connectionCount(), 2u);
}

// Switching Bluetooth off drops the link without a disconnection report. The adapter lets its
// printers go, and a connected one ends its connection as a lost link would: the polling timer
// stops, the characteristic goes, and nothing is polled any more. A close after it does nothing.
TEST_F(SessionTest, BluetoothOffEndsTheConnectionOfThePrinterTheAdapterLetsGo) {
    const auto device = addPrinter();
    const auto printer = connect();
    ASSERT_NE(printer, nullptr);
    // Kept so that the timer can still be examined after the printer has cleared its own pointer.
    const auto timer = printer->confirmationTimer();
    ASSERT_NE(timer, nullptr);
    recorder->events.clear();
    recorder->adapterEvents.clear();
    console.clear();

    backend->setPoweredOn(false);
    // When the adapter's event arrives the registry is already empty. The printer's own event may
    // come later, which is why settle() follows before it is checked.
    ASSERT_TRUE(runUntil([&] { return recorder->count(ZemAdapterEvent::poweredOff) == 1; }));
    EXPECT_TRUE(adapter->getPrinters().empty());
    settle();
    EXPECT_THAT(recorder->events, ElementsAre(E::connectionDisconnected));
    EXPECT_EQ(printer->connection(), Connection::disconnected);
    EXPECT_EQ(console.count(connectionLine(Connection::connected, Connection::disconnecting)), 1u);
    EXPECT_EQ(console.count(connectionLine(Connection::disconnecting, Connection::disconnected)),
              1u);
    EXPECT_EQ(printer->confirmationTimer(), nullptr);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(printer->characteristic(), nullptr);
    // The last reported values outlive the connection, so online() and deviceStatus() do not tell
    // whether there is one. Only connection() does.
    EXPECT_TRUE(printer->online());
    EXPECT_EQ(printer->deviceStatus(), DeviceStatus::ready);

    printer->close(); // disconnected: nothing
    // Longer than one polling period, so a surviving timer would have logged a confirmation.
    runFor(70s);
    EXPECT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(console.count("confirmation"), 0u);
    // With the connection ended, a firmware update is turned down through the return value.
    EXPECT_FALSE(printer->updateFirmware(Data(400, 0x80)));
}

TEST_F(SessionTest, OnlyTheFirstCharacteristicOfTheServiceIsUsed) {
    sim::Faults faults;
    // The service then offers a second characteristic, which the set-up has to leave alone.
    faults.extraCharacteristic = true;
    const auto device = addPrinter();
    device->setFaults(faults);
    const auto printer = connect();
    ASSERT_NE(printer, nullptr);
    ASSERT_NE(printer->characteristic(), nullptr);
    EXPECT_EQ(printer->characteristic()->uuid(), sim::characteristicUuid());
    EXPECT_TRUE(printer->characteristic()->isNotifying());
    // A serial number read from the printer shows that the chosen characteristic really carries
    // the answers, not just that it has the right identifier.
    EXPECT_EQ(printer->serialNumber(), "QP0000001");
}

TEST_F(SessionTest, AnInsufficientEncryptionAnswerFailsTheConnection) {
    sim::Faults faults;
    // The error is the answer to a write, so the failure comes after the GATT set-up has succeeded
    // and commands are already being sent.
    faults.attErrorOnWrite = 2;
    faults.attErrorCode = ble::attInsufficientEncryption;
    const auto device = addPrinter();
    device->setFaults(faults);
    const auto printer = discover();
    printer->open();
    ASSERT_TRUE(runUntil([&] { return recorder->count(E::connectionDisconnected) == 1; }));
    EXPECT_EQ(recorder->count(E::connectionFailed), 1u);
    // The two iterators point into the same vector, so comparing them compares the order of the
    // events. Both are known to exist from the checks above, otherwise find() would give the end.
    const auto failed =
        std::find(recorder->events.begin(), recorder->events.end(), E::connectionFailed);
    const auto closed =
        std::find(recorder->events.begin(), recorder->events.end(), E::connectionDisconnected);
    EXPECT_LT(failed, closed);
    EXPECT_EQ(printer->connection(), Connection::disconnected);
    // Failing the connection also cancels the link, which goes down a little later than the
    // printer's own state.
    EXPECT_TRUE(runUntil([&] { return !device->isConnected(); }));
}

TEST_F(SessionTest, AnotherAttErrorChangesNothing) {
    sim::Faults faults;
    faults.attErrorOnWrite = 2;
    // The same fault on the same write as in the test before, with a different code: it is the
    // code that decides whether an error ends the connection.
    faults.attErrorCode = ble::attWriteNotPermitted;
    const auto device = addPrinter();
    device->setFaults(faults);
    const auto printer = connect();
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(printer->connection(), Connection::connected);
    EXPECT_EQ(recorder->count(E::connectionFailed), 0u);
    EXPECT_EQ(recorder->count(E::connectionDisconnected), 0u);
    // The writer went on after the rejected chunk.
    EXPECT_GE(device->writes().size(), 5u);
    // The inquiries are still answered and read although one write was refused.
    EXPECT_EQ(printer->serialNumber(), "QP0000001");
}

} // namespace
} // namespace zem::testing
