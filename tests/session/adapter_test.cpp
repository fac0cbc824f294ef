// The adapter: its registry, scanning, the discovery timer, Bluetooth state reports and the
// forwarding of a peripheral's callbacks; and the printer's listeners.
#include "session_fixture.hpp"

#include <gmock/gmock.h>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using A = ZemAdapterEvent;
using E = ZemPrinterEvent;

sim::PrinterConfig named(std::optional<std::string> name) {
    sim::PrinterConfig config;
    config.name = std::move(name);
    return config;
}

// Neither adapter is asked to scan: each starts on its own once its central reports powered on.
// Besides the adapters, the two centrals must differ too, because two adapters sharing one would
// share its scan state.
TEST_F(SessionTest, EveryRequestGivesANewAdapterThatScansWhenBluetoothIsOn) {
    const auto first = ZemAdapter::getDefaultAdapter();
    const auto second = ZemAdapter::getAdapterWithType(ZemAdapterType::unknown);
    EXPECT_NE(first, second);
    EXPECT_NE(first->centralManager(), second->centralManager());
    // The power-on report arrives on a later turn of the queue, so the scan cannot be checked
    // before this wait. Both adapters log to the same console, which is why each line below is
    // counted twice.
    runFor(100ms);
    EXPECT_TRUE(first->centralManager()->isScanning());
    EXPECT_TRUE(second->centralManager()->isScanning());
    EXPECT_EQ(console.count("DidUpdateState:poweredOn"), 2u);
    EXPECT_EQ(console.count("startDiscovery"), 2u);
    // Both adapters are locals rather than the fixture's adapter, so the test stops their scans
    // itself and lets the queue run once more.
    first->cancelDiscovery();
    second->cancelDiscovery();
    runFor(100ms);
}

TEST_F(SessionTest, AdapterTypesFromRawValues) {
    EXPECT_EQ(adapterTypeFromRawValue(0), ZemAdapterType::unknown);
    EXPECT_EQ(adapterTypeFromRawValue(1), ZemAdapterType::ble);
    // A raw value outside the known ones gives no value at all. Falling back to unknown would hide
    // the mistake, since unknown is itself the valid raw value 0.
    EXPECT_EQ(adapterTypeFromRawValue(2), std::nullopt);
}

// The name is matched as a case-sensitive substring: "Office Quelt Printer" holds it after other
// text and counts, while "quelt printer" differs only in case and does not.
TEST_F(SessionTest, OnlyNamesHoldingThePrinterNameAreRegistered) {
    const auto printerDevice = addPrinter(named("Quelt Printer 42"));
    addPrinter(named("Office Quelt Printer"));
    addPrinter(named("quelt printer"));
    addPrinter(named(std::nullopt));
    addPrinter(named("Headphones"));
    makeAdapter();
    ASSERT_TRUE(runUntil([&] { return recorder->count(A::found) >= 2; }));
    // The wait above ends at the second found event. This extra second gives a wrong third one
    // time to arrive before the exact count is checked.
    runFor(1s);
    EXPECT_EQ(recorder->count(A::found), 2u);
    std::vector<std::string> names;
    for (const auto& printer : adapter->getPrinters()) {
        names.push_back(printer->name());
    }
    // The peripherals may be discovered in any order, so the names are sorted to make the
    // comparison stable.
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("Office Quelt Printer", "Quelt Printer 42"));
    // Every named peripheral is logged, printer or not; the nameless one is not.
    EXPECT_EQ(console.countStartingWith("didDiscover\uFF1A"), 4u);
}

// The identifier is what stays the same between discoveries: the second one makes a new object
// with the same identifier, which takes the old one's place, so the registry still holds one
// printer.
TEST_F(SessionTest, ADiscoveryAgainReplacesThePrinterAndForwardsToTheNewOne) {
    const auto device = addPrinter();
    const auto first = discover();
    device->advertise();
    ASSERT_TRUE(runUntil([&] { return recorder->count(A::found) == 2; }));
    ASSERT_EQ(adapter->getPrinters().size(), 1u);
    const auto second = adapter->getPrinters().front();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->identifier(), second->identifier());

    // The recorder is added by hand because discover() ran for the first object only.
    second->addDelgete(recorder);
    printers.push_back(second);
    second->open();
    ASSERT_TRUE(runUntil([&] { return second->connection() == Connection::connected; }));
    // The old object still shows its starting values, "?" being the battery level before any
    // report. Had a callback of the peripheral reached it, at least one of these would have
    // changed.
    EXPECT_EQ(first->connection(), Connection::disconnected);
    EXPECT_EQ(first->characteristic(), nullptr);
    EXPECT_EQ(first->batteryLevel(), "?");
}

// Registered again while connected, the old printer hears nothing of its peripheral any more:
// it ends its connection as a lost link does and writes nothing after, so that only the new
// printer can write to the peripheral.
TEST_F(SessionTest, APrinterReplacedWhileConnectedEndsItsConnection) {
    const auto device = addPrinter();
    const auto first = connect();
    ASSERT_NE(first, nullptr);
    // Cleared so that the exact list below holds only what the replacement causes, not the events
    // of the first connection.
    recorder->events.clear();
    // Connecting stopped the scan, so a new one has to run before the peripheral can be discovered
    // a second time.
    adapter->startDiscovery();
    device->advertise();
    ASSERT_TRUE(runUntil([&] { return recorder->count(A::found) == 2; }));
    ASSERT_NE(adapter->getPrinters().front(), first);
    settle();
    EXPECT_THAT(recorder->events, ElementsAre(E::connectionDisconnected));
    EXPECT_EQ(first->connection(), Connection::disconnected);
    EXPECT_EQ(first->characteristic(), nullptr);
    EXPECT_EQ(first->confirmationTimer(), nullptr);
    // The printer's own state changes before the link is really down, so the peripheral's side is
    // waited for, not checked at once.
    EXPECT_TRUE(runUntil([&] { return !device->isConnected(); }));
}

// getPrinter() takes an identifier as text and either registers a new object for a known printer
// or returns null and leaves the registry as it was.
TEST_F(SessionTest, GetPrinterRegistersAKnownPrinterByIdentifier) {
    const auto device = addPrinter();
    const auto other = addPrinter(named("Speaker"));
    const auto registered = discover();
    // With the scan stopped and late events drained and cleared, any change after this point can
    // come only from getPrinter().
    adapter->cancelDiscovery();
    runFor(100ms);
    recorder->adapterEvents.clear();

    // Three ways to get null: text that is no identifier, a well-formed identifier that no
    // peripheral here has, and a peripheral that is known but whose name is not a printer's.
    EXPECT_EQ(adapter->getPrinter("not a uuid"), nullptr);
    EXPECT_EQ(adapter->getPrinter("F6EC37DB-BDA1-46EC-A43A-6D86DE88561D"), nullptr);
    EXPECT_EQ(adapter->getPrinter(other->identifier().uuidString()), nullptr);
    EXPECT_EQ(adapter->getPrinters().size(), 1u);

    const auto again = adapter->getPrinter(device->identifier().uuidString());
    ASSERT_NE(again, nullptr);
    // Even an identifier that is already registered gives a new object. A host still holding the
    // earlier pointer then has a printer that is no longer in the registry.
    EXPECT_NE(again, registered);
    ASSERT_EQ(adapter->getPrinters().size(), 1u);
    EXPECT_EQ(adapter->getPrinters().front(), again);
    runFor(500ms);
    EXPECT_THAT(recorder->adapterEvents, ElementsAre()) << "no event for a retrieved printer";
}

TEST_F(SessionTest, TimedDiscoveries) {
    makeAdapter();
    ASSERT_TRUE(adapter->centralManager()->isScanning());
    // The first timer would fire at 10 s. The second call at 5 s moves the end to 15 s, so the
    // check at 12 s lies after the first deadline and before the second, and must find the scan
    // still running.
    adapter->startDiscoveryWithTimeout(10);
    runFor(5s);
    adapter->startDiscoveryWithTimeout(10); // replaces the first timer
    runFor(7s);                             // the first would have fired
    EXPECT_THAT(recorder->adapterEvents, ElementsAre());
    EXPECT_TRUE(adapter->centralManager()->isScanning());
    ASSERT_TRUE(runUntil([&] { return !recorder->adapterEvents.empty(); }, 10s));
    EXPECT_THAT(recorder->adapterEvents, ElementsAre(A::finish));
    EXPECT_FALSE(adapter->centralManager()->isScanning());
    // The timer pointer is cleared once it has fired, and the single log line shows that the
    // replaced timer never did.
    EXPECT_EQ(adapter->discoveryTimer(), nullptr);
    EXPECT_EQ(console.count("discoveryTimeout"), 1u);

    // No scan running: the timer goes, nothing is posted.
    adapter->cancelDiscovery();
    runFor(1s);
    EXPECT_EQ(recorder->adapterEvents.size(), 1u);
}

TEST_F(SessionTest, ATimedDiscoveryBeforeTheFirstStateReportStartsAtPowerOn) {
    // The adapter is made directly instead of through makeAdapter(), so that the timed discovery
    // is requested before the central has had a turn to report its state.
    adapter = ZemAdapter::getDefaultAdapter();
    adapter->addDelgete(recorder);
    adapter->startDiscoveryWithTimeout(5);
    // One second is enough for the power-on report and well short of the 5 s timer, so the scan
    // seen here is the timed one and still has its end ahead.
    runFor(1s);
    EXPECT_TRUE(adapter->centralManager()->isScanning());
    ASSERT_TRUE(runUntil([&] { return !recorder->adapterEvents.empty(); }, 10s));
    EXPECT_THAT(recorder->adapterEvents, ElementsAre(A::finish));
}

TEST_F(SessionTest, ATimedDiscoveryWithBluetoothOffScansNothingAndPostsNothing) {
    backend->setPoweredOn(false);
    makeAdapter();
    // Making the adapter with Bluetooth off may already have recorded a state event, which must
    // not count against the empty list below.
    recorder->adapterEvents.clear();
    adapter->startDiscoveryWithTimeout(3);
    EXPECT_FALSE(adapter->centralManager()->isScanning());
    // The timer is armed even though no scan can start. It fires after 3 s and logs its line, but
    // with no scan to stop it posts no finish.
    ASSERT_NE(adapter->discoveryTimer(), nullptr);
    runFor(5s);
    EXPECT_EQ(console.count("discoveryTimeout"), 1u);
    EXPECT_THAT(recorder->adapterEvents, ElementsAre());
}

TEST_F(SessionTest, AConnectionStopsTheScanWithoutFinish) {
    addPrinter();
    makeAdapter();
    // Before the printer is taken: a new scan discovers it again and replaces its object.
    adapter->startDiscoveryWithTimeout(20);
    runFor(1s);
    const auto printer = discover();
    // Connecting stops the scan but not the discovery timer. That timer still fires at 20 s,
    // within the 25 s wait below, finds no scan running and therefore logs its line without
    // posting finish.
    printer->open();
    ASSERT_TRUE(runUntil([&] { return printer->connection() == Connection::connected; }));
    EXPECT_FALSE(adapter->centralManager()->isScanning());
    runFor(25s);
    EXPECT_EQ(console.count("discoveryTimeout"), 1u);
    EXPECT_EQ(recorder->count(A::finish), 0u);
}

struct StateCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ between cases.
    const char* name;
    ble::ManagerState state;
    // The adapter events expected after the change of state, with found left out.
    std::vector<A> events;
};

class StateReports : public SessionTest, public ::testing::WithParamInterface<StateCase> {};

// Leaving powered on empties the registry and cancels a discovery; only powered off says so.
TEST_P(StateReports, ForgetThePrintersAndStopTheScan) {
    addPrinter();
    discover();
    adapter->startDiscoveryWithTimeout(30);
    recorder->adapterEvents.clear();
    backend->setState(GetParam().state);
    // One second is far less than the 30 s of the timer, so a null timer afterwards means it was
    // cancelled, not that it ran out.
    runFor(1s);
    EXPECT_TRUE(adapter->getPrinters().empty());
    EXPECT_EQ(adapter->discoveryTimer(), nullptr);
    // A late discovery of the scan before may still arrive; only the other events count here.
    std::vector<A> events;
    std::copy_if(recorder->adapterEvents.begin(), recorder->adapterEvents.end(),
                 std::back_inserter(events), [](A event) { return event != A::found; });
    EXPECT_THAT(events, ::testing::ElementsAreArray(GetParam().events));

    // Scanning starts by itself when Bluetooth comes back.
    backend->setPoweredOn(true);
    ASSERT_TRUE(runUntil([&] { return adapter->centralManager()->isScanning(); }));
    // The registry was emptied, so a printer in it again proves that the new scan really delivers
    // discoveries.
    ASSERT_TRUE(runUntil([&] { return adapter->getPrinters().size() == 1; }));
}

// The simulated central stops scanning when it leaves powered on, so no finish follows.
INSTANTIATE_TEST_SUITE_P(
    States, StateReports,
    ::testing::Values(StateCase{"powered_off", ble::ManagerState::poweredOff, {A::poweredOff}},
                      StateCase{"resetting", ble::ManagerState::resetting, {}},
                      StateCase{"unauthorized", ble::ManagerState::unauthorized, {}},
                      StateCase{"unsupported", ble::ManagerState::unsupported, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A printer the host kept across Bluetooth off and on is no longer registered: its peripheral's
// set-up runs, but the adapter cancels the connection at the notification state, and the
// printer's own timeout ends the attempt.
TEST_F(SessionTest, OpeningAPrinterThatLeftTheRegistryEndsInItsTimeout) {
    const auto device = addPrinter();
    const auto printer = discover();
    // The adapter forgets the printer here, but the local shared pointer keeps the object alive,
    // as a host would.
    backend->setPoweredOn(false);
    runFor(1s);
    device->setAdvertising(false); // so that the new scan does not register it again
    backend->setPoweredOn(true);
    runFor(1s);
    ASSERT_TRUE(adapter->getPrinters().empty());
    printer->open();
    ASSERT_TRUE(
        runUntil([&] { return console.countStartingWith("didUpdateNotificationStateFor:") == 1; }));
    EXPECT_TRUE(runUntil([&] { return !device->isConnected(); }));
    // The link is already gone, yet the printer still says connecting: nobody tells it about the
    // cancelled connection. Only its own 60 s connect timer can end the attempt, hence the 70 s
    // limit below.
    EXPECT_EQ(printer->connection(), Connection::connecting);
    ASSERT_TRUE(runUntil([&] { return recorder->events.size() == 2; }, 70s));
    EXPECT_THAT(recorder->events, ElementsAre(E::connectionFailed, E::connectionDisconnected));
}

TEST_F(SessionTest, WithoutABackendBluetoothIsUnsupportedAndNothingHappens) {
    // The backend is taken away before the adapter is made, so its central never has one to work
    // with.
    ble::setBackend(nullptr);
    makeAdapter();
    runFor(1s);
    EXPECT_EQ(adapter->centralManager()->state(), ble::ManagerState::unsupported);
    adapter->startDiscovery();
    adapter->startDiscoveryWithTimeout(1);
    // Long enough for the 1 s timer to run out, which must not post finish either.
    runFor(2s);
    EXPECT_TRUE(adapter->getPrinters().empty());
    EXPECT_THAT(recorder->adapterEvents, ElementsAre());
}

// --- Listeners ---

class Listeners : public SessionTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, since addPrinter() and discover() work on what the
        // fixture prepares.
        SessionTest::SetUp();
        addPrinter();
        printer = discover();
        // A fatal failure in SetUp() keeps the test body from running, so the tests below can use
        // printer without checking it.
        ASSERT_NE(printer, nullptr);
        // Takes the fixture's own recorder out, which leaves each test with just the listeners it
        // adds itself.
        printer->removeDelegate(recorder);
    }
    std::shared_ptr<ZemPrinter> printer;
};

TEST_F(Listeners, ARegisteredListenerIsCalledOncePerEventUntilRemoved) {
    const auto listener = std::make_shared<Recorder>();
    printer->addDelgete(listener);
    // Adding the same listener again has no effect: one event is delivered once, and one removal
    // below is enough to end it.
    printer->addDelgete(listener);
    printer->post(E::statusChanged);
    EXPECT_TRUE(listener->events.empty()) << "delivery is never inside post";
    runFor(100ms);
    EXPECT_THAT(listener->events, ElementsAre(E::statusChanged));
    printer->removeDelegate(listener);
    printer->post(E::statusChanged);
    runFor(100ms);
    EXPECT_EQ(listener->events.size(), 1u);
}

TEST_F(Listeners, ListenersAreHeldWeakly) {
    auto listener = std::make_shared<Recorder>();
    const std::weak_ptr<Recorder> watch = listener;
    printer->addDelgete(listener);
    // This was the only strong reference. If the printer kept one of its own, watch would not
    // expire.
    listener.reset();
    EXPECT_TRUE(watch.expired());
    printer->post(E::statusChanged);
    runFor(100ms); // nothing to call, nothing crashes
}

TEST_F(Listeners, AListenerAddedBeforeDeliveryGetsTheEventOneRemovedDoesNot) {
    const auto early = std::make_shared<Recorder>();
    const auto late = std::make_shared<Recorder>();
    printer->addDelgete(early);
    printer->post(E::informationChanged);
    // Listeners are looked up at delivery, not at posting: late joins after the post and still
    // gets the event, early leaves before delivery and gets nothing.
    printer->addDelgete(late);
    printer->removeDelegate(early);
    runFor(100ms);
    EXPECT_THAT(early->events, ElementsAre());
    EXPECT_THAT(late->events, ElementsAre(E::informationChanged));
}

// The list of listeners is taken before the first call of a delivery.
TEST_F(Listeners, AListenerThatRemovesItselfGetsThatEventAndNoLaterOne) {
    struct SelfRemoving : ZemPrinterDelegate {
        void onPrinterEvent(const std::shared_ptr<ZemPrinter>& p, ZemPrinterEvent e) override {
            events.push_back(e);
            p->removeDelegate(self.lock());
            // Also removes the second listener in the middle of the delivery. It still gets the
            // current event, because the list was taken before the calls began, but not the next
            // one.
            p->removeDelegate(other.lock());
        }
        // Held weakly because a strong pointer to itself would keep the object alive for ever.
        std::weak_ptr<SelfRemoving> self;
        std::weak_ptr<Recorder> other;
        std::vector<ZemPrinterEvent> events;
    };
    const auto remover = std::make_shared<SelfRemoving>();
    const auto other = std::make_shared<Recorder>();
    remover->self = remover;
    remover->other = other;
    printer->addDelgete(remover);
    printer->addDelgete(other);
    // Both events are posted before the queue runs, so the second is already waiting when the
    // removals happen. It reaches neither listener, which shows that each delivery takes its own
    // list.
    printer->post(E::errorOccurred);
    printer->post(E::onlineChanged);
    runFor(100ms);
    EXPECT_THAT(remover->events, ElementsAre(E::errorOccurred));
    EXPECT_THAT(other->events, ElementsAre(E::errorOccurred));
}

TEST_F(Listeners, EventsPostedFromAnotherThreadArriveOnTheMainQueueInOrder) {
    struct MainOnly : Recorder {
        void onPrinterEvent(const std::shared_ptr<ZemPrinter>& p, ZemPrinterEvent e) override {
            // Once false it stays false, so a single call off the main queue is enough to fail the
            // test.
            onMain = onMain && MainQueue::isCurrent();
            Recorder::onPrinterEvent(p, e);
        }
        bool onMain = true;
    };
    const auto listener = std::make_shared<MainOnly>();
    printer->addDelgete(listener);
    // The thread captures its own shared pointer, so the printer lives at least as long as the
    // posts need it.
    std::thread poster([p = printer] {
        p->post(E::sendingProgressChanged);
        p->post(E::printedPass);
    });
    // Joined before the queue runs, so both events are already posted, and because destroying a
    // thread that is still joinable ends the program.
    poster.join();
    runFor(100ms);
    EXPECT_THAT(listener->events, ElementsAre(E::sendingProgressChanged, E::printedPass));
    EXPECT_TRUE(listener->onMain);
}

} // namespace
} // namespace zem::testing
