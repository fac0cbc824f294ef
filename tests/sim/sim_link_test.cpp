// The simulated printer as a Bluetooth LE peer: the unsupported central, discovery,
// retrieval, connection, GATT set-up, faults, power and the shape of the link.
#include "sim/sim_fixture.hpp"

namespace zem::simtest {
namespace {

using sim::ConnectBehaviour;
using sim::Faults;
using sim::GattFault;

TEST(NoBackend, CentralReportsUnsupportedOnceAndIgnoresRequests) {
    ble::setBackend(nullptr);
    auto recorder = std::make_shared<Recorder>();
    auto central = ble::makeCentral(recorder);
    EXPECT_TRUE(recorder->states.empty()); // not from inside the call
    ASSERT_TRUE(
        MainQueue::runUntil([&] { return !recorder->states.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(central->state(), ble::ManagerState::unsupported);

    central->scanForPeripherals(std::nullopt);
    EXPECT_FALSE(central->isScanning());
    auto uuid = ble::Uuid::fromString("F6EC37DB-BDA1-46EC-A43A-6D86DE88561D");
    EXPECT_TRUE(central->retrievePeripherals({*uuid}).empty());
    MainQueue::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder->states, std::vector<ble::ManagerState>{ble::ManagerState::unsupported});
    EXPECT_TRUE(recorder->discovered.empty());
}

TEST(ManagerState, KeepsThePlatformNumbers) {
    EXPECT_EQ(static_cast<int>(ble::ManagerState::poweredOn), 5);
    EXPECT_EQ(static_cast<int>(ble::ManagerState::poweredOff), 4);
    EXPECT_EQ(static_cast<int>(ble::PeripheralState::connected), 2);
    EXPECT_EQ(static_cast<int>(ble::WriteType::withResponse), 0);
}

class Discovery : public SimFixture {};

TEST_F(Discovery, ReportsEveryAdvertisingPeripheralWithItsName) {
    sim::PrinterConfig unnamed;
    unnamed.name.reset();
    sim::PrinterConfig other;
    other.name = "Kitchen Speaker";
    sim::PrinterConfig quiet;
    quiet.advertising = false;
    backend->addPrinter();
    backend->addPrinter(unnamed);
    backend->addPrinter(other);
    backend->addPrinter(quiet);
    central = makeCentral();
    EXPECT_EQ(recorder->states.back(), ble::ManagerState::poweredOn);

    call([&] { central->scanForPeripherals(std::nullopt); });
    EXPECT_TRUE(recorder->discovered.empty());
    EXPECT_TRUE(central->isScanning());
    ASSERT_TRUE(runUntil([&] { return recorder->discovered.size() == 3; }));
    settle();
    EXPECT_EQ(recorder->log,
              (std::vector<std::string>{"state 5", "discover Quelt Printer 01", "discover (none)",
                                        "discover Kitchen Speaker"}));
    EXPECT_EQ(recorder->adverts[0].localName, "Quelt Printer 01");
    EXPECT_FALSE(recorder->adverts[1].localName);
    EXPECT_EQ(recorder->adverts[0].serviceUuids, std::vector<ble::Uuid>{sim::serviceUuid()});
}

TEST_F(Discovery, AnnouncesNewAndRepeatedAdvertisementsOnlyWhileScanning) {
    central = makeCentral();
    auto first = backend->addPrinter(); // not scanning: not seen
    call([&] { central->scanForPeripherals(std::nullopt); });
    ASSERT_TRUE(runUntil([&] { return recorder->discovered.size() == 1; }));
    first->advertise();
    ASSERT_TRUE(runUntil([&] { return recorder->discovered.size() == 2; }));
    EXPECT_EQ(recorder->discovered[0], recorder->discovered[1]); // the same peripheral object
    sim::PrinterConfig second;
    second.name = "Quelt Printer 02";
    backend->addPrinter(second);
    ASSERT_TRUE(runUntil([&] { return recorder->discovered.size() == 3; }));

    call([&] { central->stopScan(); });
    EXPECT_FALSE(central->isScanning());
    first->advertise();
    settle();
    EXPECT_EQ(recorder->discovered.size(), 3u);
}

TEST_F(Discovery, AReportQueuedBeforeTheScanStoppedIsDropped) {
    backend->addPrinter();
    central = makeCentral();
    call([&] {
        central->scanForPeripherals(std::nullopt);
        central->stopScan();
    });
    settle();
    EXPECT_TRUE(recorder->discovered.empty());
}

TEST_F(Discovery, RetrievesKnownPeripheralsByIdentifier) {
    sim::PrinterConfig config;
    config.identifier = *ble::Uuid::fromString("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
    auto known = backend->addPrinter(config);
    central = makeCentral();
    auto found = call([&] { return central->retrievePeripherals({known->identifier()}); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->identifier().uuidString(), "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0");
    EXPECT_EQ(found[0]->name(), "Quelt Printer 01");
    EXPECT_EQ(found[0]->state(), ble::PeripheralState::disconnected);

    call([&] { central->scanForPeripherals(std::nullopt); });
    ASSERT_TRUE(runUntil([&] { return recorder->discovered.size() == 1; }));
    EXPECT_EQ(recorder->discovered[0], found[0]);

    const auto unknown = *ble::Uuid::fromString("00000000-0000-4000-8000-000000000001");
    EXPECT_TRUE(central->retrievePeripherals({unknown}).empty());
}

TEST_F(Discovery, EachCentralHasItsOwnPeripheralObjects) {
    auto known = backend->addPrinter();
    auto a = makeCentral();
    auto b = ble::makeCentral(recorder);
    const auto fromA = a->retrievePeripherals({known->identifier()});
    const auto fromB = b->retrievePeripherals({known->identifier()});
    ASSERT_EQ(fromA.size(), 1u);
    ASSERT_EQ(fromB.size(), 1u);
    EXPECT_NE(fromA[0], fromB[0]);
    EXPECT_EQ(fromA[0]->identifier(), fromB[0]->identifier());
}

class Link : public SimFixture {};

TEST_F(Link, SetUpFindsTheServiceAndCharacteristicAndSwitchesNotificationsOn) {
    openPrinter();
    EXPECT_EQ(peripheral->state(), ble::PeripheralState::connected);
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"state 5", "connect", "services",
                                                       "characteristics", "notify"}));
    ASSERT_TRUE(peripheral->services());
    ASSERT_EQ(peripheral->services()->size(), 1u);
    EXPECT_EQ(peripheral->services()->front()->uuid(), sim::serviceUuid());
    EXPECT_EQ(characteristic->uuid(), sim::characteristicUuid());
    EXPECT_TRUE(characteristic->isNotifying());
    EXPECT_FALSE(characteristic->value());
    EXPECT_FALSE(recorder->serviceErrors[0]);
    EXPECT_FALSE(recorder->characteristicErrors[0]);
    EXPECT_FALSE(recorder->notifyErrors[0]);
    EXPECT_EQ(printer->connectionCount(), 1u);
    EXPECT_EQ(sim::serviceUuid().uuidString(), "F6EC37DB-BDA1-46EC-A43A-6D86DE88561D");
    EXPECT_EQ(sim::characteristicUuid().uuidString(), "AF20FBAC-2518-4998-9AF7-AF42540731B3");
}

TEST_F(Link, ServesAllServicesWhenAskedWithoutAFilter) {
    openPrinter();
    call([&] { peripheral->discoverServices(std::nullopt); });
    ASSERT_TRUE(runUntil([&] { return recorder->serviceErrors.size() == 2; }));
    ASSERT_EQ(peripheral->services()->size(), 1u);
    call([&] { peripheral->discoverServices(std::vector<ble::Uuid>{sim::characteristicUuid()}); });
    ASSERT_TRUE(runUntil([&] { return recorder->serviceErrors.size() == 3; }));
    EXPECT_TRUE(peripheral->services()->empty()); // a filter naming no service of ours
}

struct GattCase {
    const char* name;
    GattFault fault;
    std::size_t services; // after service discovery
    bool serviceError;
    std::size_t characteristics; // after characteristic discovery
    bool characteristicError;
    bool notifying;
    bool notifyError;
};

class GattFaults : public SimFixture, public ::testing::WithParamInterface<GattCase> {};

TEST_P(GattFaults, ShowAtTheirStep) {
    const auto& c = GetParam();
    printer = backend->addPrinter();
    Faults faults;
    faults.gatt = c.fault;
    printer->setFaults(faults);
    central = makeCentral();
    peripheral = retrieve(printer);
    connect(peripheral);

    call([&] { peripheral->discoverServices(std::vector<ble::Uuid>{sim::serviceUuid()}); });
    ASSERT_TRUE(runUntil([&] { return !recorder->serviceErrors.empty(); }));
    EXPECT_EQ(recorder->serviceErrors[0].has_value(), c.serviceError);
    const auto services =
        peripheral->services().value_or(std::vector<std::shared_ptr<ble::Service>>{});
    ASSERT_EQ(services.size(), c.services);
    if (services.empty()) {
        return;
    }
    call([&] { peripheral->discoverCharacteristics(std::nullopt, services[0]); });
    ASSERT_TRUE(runUntil([&] { return !recorder->characteristicErrors.empty(); }));
    EXPECT_EQ(recorder->characteristicErrors[0].has_value(), c.characteristicError);
    const auto list = services[0]->characteristics().value_or(
        std::vector<std::shared_ptr<ble::Characteristic>>{});
    ASSERT_EQ(list.size(), c.characteristics);
    if (list.empty()) {
        return;
    }
    call([&] { peripheral->setNotifyValue(true, list[0]); });
    ASSERT_TRUE(runUntil([&] { return !recorder->notifyErrors.empty(); }));
    EXPECT_EQ(list[0]->isNotifying(), c.notifying);
    EXPECT_EQ(recorder->notifyErrors[0].has_value(), c.notifyError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GattFaults,
    ::testing::Values(
        GattCase{"None", GattFault::none, 1, false, 1, false, true, false},
        GattCase{"NoService", GattFault::noService, 0, false, 0, false, false, false},
        GattCase{"ServiceError", GattFault::serviceError, 0, true, 0, false, false, false},
        GattCase{"NoCharacteristic", GattFault::noCharacteristic, 1, false, 0, false, false, false},
        GattCase{"CharacteristicError", GattFault::characteristicError, 1, false, 0, true, false,
                 false},
        GattCase{"NotifyRefused", GattFault::notifyRefused, 1, false, 1, false, false, false},
        GattCase{"NotifyError", GattFault::notifyError, 1, false, 1, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Link, AnExtraCharacteristicComesAfterThePrintersOwn) {
    printer = backend->addPrinter();
    Faults faults;
    faults.extraCharacteristic = true;
    printer->setFaults(faults);
    central = makeCentral();
    peripheral = retrieve(printer);
    connect(peripheral);
    call([&] { peripheral->discoverServices(std::nullopt); });
    ASSERT_TRUE(runUntil([&] { return !recorder->serviceErrors.empty(); }));
    const auto service = peripheral->services()->front();
    call([&] { peripheral->discoverCharacteristics(std::nullopt, service); });
    ASSERT_TRUE(runUntil([&] { return !recorder->characteristicErrors.empty(); }));
    const auto list = *service->characteristics();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->uuid(), sim::characteristicUuid());
    EXPECT_NE(list[1]->uuid(), sim::characteristicUuid());

    // Notifications on the extra one do not reach the printer's replies.
    call([&] { peripheral->setNotifyValue(true, list[1]); });
    ASSERT_TRUE(runUntil([&] { return !recorder->notifyErrors.empty(); }));
    EXPECT_TRUE(list[1]->isNotifying());
    EXPECT_FALSE(printer->isNotifying());
    call([&] {
        peripheral->writeValue(frame("@PJL INQUIRE BATTERY"), list[1],
                               ble::WriteType::withResponse);
    });
    ASSERT_TRUE(runUntil([&] { return !recorder->writeResponses.empty(); }));
    ASSERT_TRUE(recorder->writeResponses[0]);
    EXPECT_TRUE(recorder->writeResponses[0]->isAtt(ble::attWriteNotPermitted));
    EXPECT_TRUE(printer->writes().empty());
}

TEST_F(Link, AFailedConnectIsReportedWithAnError) {
    printer = backend->addPrinter();
    Faults faults;
    faults.connect = ConnectBehaviour::fail;
    printer->setFaults(faults);
    central = makeCentral();
    peripheral = retrieve(printer);
    call([&] { central->connect(peripheral); });
    EXPECT_EQ(peripheral->state(), ble::PeripheralState::connecting);
    ASSERT_TRUE(runUntil([&] { return !recorder->connectFailures.empty(); }));
    ASSERT_TRUE(recorder->connectFailures[0]);
    EXPECT_EQ(recorder->connectFailures[0]->domain, ble::ErrorDomain::central);
    EXPECT_EQ(peripheral->state(), ble::PeripheralState::disconnected);
    EXPECT_EQ(recorder->connects, 0);
    EXPECT_FALSE(printer->isConnected());
}

TEST_F(Link, AConnectThatNeverAnswersEndsOnlyWhenCancelled) {
    printer = backend->addPrinter();
    Faults faults;
    faults.connect = ConnectBehaviour::neverAnswer;
    printer->setFaults(faults);
    central = makeCentral();
    peripheral = retrieve(printer);
    call([&] { central->connect(peripheral); });
    MainQueue::runFor(std::chrono::seconds(5));
    EXPECT_EQ(peripheral->state(), ble::PeripheralState::connecting);
    EXPECT_EQ(recorder->log, std::vector<std::string>{"state 5"});

    call([&] { central->cancelPeripheralConnection(peripheral); });
    EXPECT_EQ(peripheral->state(), ble::PeripheralState::disconnected);
    ASSERT_TRUE(runUntil([&] { return !recorder->disconnects.empty(); }));
    EXPECT_FALSE(recorder->disconnects[0]);
    // A second cancel of a disconnected peripheral reports nothing.
    call([&] { central->cancelPeripheralConnection(peripheral); });
    settle();
    EXPECT_EQ(recorder->disconnects.size(), 1u);
}

TEST_F(Link, CancellingAConnectionEndsItAndForgetsTheGattDatabase) {
    openPrinter();
    call([&] { central->cancelPeripheralConnection(peripheral); });
    EXPECT_EQ(peripheral->state(), ble::PeripheralState::disconnected);
    EXPECT_FALSE(printer->isConnected());
    EXPECT_FALSE(peripheral->services());
    EXPECT_FALSE(characteristic->isNotifying());
    ASSERT_TRUE(runUntil([&] { return !recorder->disconnects.empty(); }));
    EXPECT_FALSE(recorder->disconnects[0]);

    // A write on the ended link goes nowhere; a new connection works again.
    call([&] {
        peripheral->writeValue(frame("@PJL INQUIRE BATTERY"), characteristic,
                               ble::WriteType::withResponse);
    });
    settle();
    EXPECT_TRUE(printer->writes().empty());
    EXPECT_TRUE(recorder->writeResponses.empty());
    recorder->connects = 0;
    connect(peripheral);
    EXPECT_EQ(printer->connectionCount(), 2u);
}

TEST_F(Link, ThePrinterDroppingTheLinkIsReportedWithAnError) {
    openPrinter();
    printer->dropConnection();
    EXPECT_EQ(peripheral->state(), ble::PeripheralState::disconnected);
    ASSERT_TRUE(runUntil([&] { return !recorder->disconnects.empty(); }));
    ASSERT_TRUE(recorder->disconnects[0]);
    EXPECT_EQ(recorder->disconnects[0]->domain, ble::ErrorDomain::central);
    printer->sendReply("@PJL USTATUS PAGE\r\n1\r\n\f");
    settle();
    EXPECT_TRUE(recorder->values.empty());
}

TEST_F(Link, NotificationsQueuedBeforeTheLinkEndedAreLost) {
    openPrinter();
    printer->sendReply("@PJL USTATUS PAGE\r\n1\r\n\f");
    call([&] { central->cancelPeripheralConnection(peripheral); });
    settle();
    EXPECT_TRUE(recorder->values.empty());
}

TEST_F(Link, PowerOffEndsConnectionsWithoutADisconnectionReport) {
    openPrinter();
    call([&] { central->scanForPeripherals(std::nullopt); });
    backend->setPoweredOn(false);
    EXPECT_EQ(central->state(), ble::ManagerState::poweredOff);
    EXPECT_FALSE(central->isScanning());
    EXPECT_FALSE(backend->isScanning());
    EXPECT_EQ(peripheral->state(), ble::PeripheralState::disconnected);
    EXPECT_FALSE(printer->isConnected());
    ASSERT_TRUE(runUntil([&] { return recorder->states.size() == 2; }));
    EXPECT_EQ(recorder->states.back(), ble::ManagerState::poweredOff);
    settle();
    EXPECT_TRUE(recorder->disconnects.empty());
    EXPECT_TRUE(recorder->discovered.empty());

    // Nothing connects while off; after power on it connects again.
    call([&] { central->connect(peripheral); });
    EXPECT_EQ(peripheral->state(), ble::PeripheralState::disconnected);
    backend->setPoweredOn(true);
    ASSERT_TRUE(runUntil([&] { return recorder->states.size() == 3; }));
    EXPECT_EQ(recorder->states.back(), ble::ManagerState::poweredOn);
    recorder->connects = 0;
    connect(peripheral);
    EXPECT_TRUE(printer->isConnected());
}

TEST_F(Link, OtherStatesAreReportedToEveryCentral) {
    auto first = makeCentral();
    auto second = ble::makeCentral(recorder);
    ASSERT_TRUE(runUntil([&] { return recorder->states.size() == 2; }));
    backend->setState(ble::ManagerState::unauthorized);
    backend->setState(ble::ManagerState::unauthorized); // unchanged: no report
    ASSERT_TRUE(runUntil([&] { return recorder->states.size() == 4; }));
    settle();
    EXPECT_EQ(recorder->states, (std::vector<ble::ManagerState>{ble::ManagerState::poweredOn,
                                                                ble::ManagerState::poweredOn,
                                                                ble::ManagerState::unauthorized,
                                                                ble::ManagerState::unauthorized}));
}

TEST_F(Link, AttErrorOnTheChosenWriteRefusesItsBytes) {
    openPrinter();
    Faults faults;
    faults.attErrorOnWrite = 2;
    printer->setFaults(faults);
    const Data batch = cat({frame("@PJL INQUIRE BATTERY"), frame("@PJL INQUIRE INKREMAIN"),
                            frame("@PJL INQUIRE CHARGESTATE"), frame("@PJL INQUIRE FWVER")});
    ASSERT_EQ(batch.size(), 188u);
    writePaced(cat({batch, batch})); // writes of 154, 154 and 68 bytes
    ASSERT_TRUE(runUntil([&] { return recorder->writeResponses.size() == 3; }));
    EXPECT_FALSE(recorder->writeResponses[0]);
    ASSERT_TRUE(recorder->writeResponses[1]);
    EXPECT_TRUE(recorder->writeResponses[1]->isAtt(ble::attInsufficientEncryption));
    EXPECT_FALSE(recorder->writeResponses[2]);
    const auto writes = printer->writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_TRUE(writes[1].rejected);
    EXPECT_EQ(printer->received().size(), 154u + 68u);
}

TEST_F(Link, AnotherAttErrorCodeCanBeChosen) {
    openPrinter();
    Faults faults;
    faults.attErrorOnWrite = 1;
    faults.attErrorCode = ble::attWriteNotPermitted;
    printer->setFaults(faults);
    writePaced(frame("@PJL INQUIRE BATTERY"));
    ASSERT_TRUE(runUntil([&] { return !recorder->writeResponses.empty(); }));
    ASSERT_TRUE(recorder->writeResponses[0]);
    EXPECT_TRUE(recorder->writeResponses[0]->isAtt(ble::attWriteNotPermitted));
    EXPECT_FALSE(recorder->writeResponses[0]->isAtt(ble::attInsufficientEncryption));
    settle();
    EXPECT_TRUE(recorder->values.empty()); // the inquiry was never taken
}

TEST_F(Link, DisconnectsAfterTheChosenNumberOfBytes) {
    openPrinter();
    Faults faults;
    faults.disconnectAfterBytes = 200;
    printer->setFaults(faults);
    const Data data(500, 0x41);
    std::size_t refused = 0;
    for (std::size_t at = 0; at < data.size(); at += 154) {
        if (peripheral->state() != ble::PeripheralState::connected) {
            ++refused; // as the kit's writer does, it checks before every chunk
            continue;
        }
        const std::size_t end = std::min(data.size(), at + 154);
        call([&] {
            peripheral->writeValue(Data(data.begin() + static_cast<std::ptrdiff_t>(at),
                                        data.begin() + static_cast<std::ptrdiff_t>(end)),
                                   characteristic, ble::WriteType::withResponse);
        });
        Clock::sleepFor(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(refused, 2u);
    EXPECT_EQ(printer->received().size(), 200u);
    ASSERT_TRUE(runUntil([&] { return !recorder->disconnects.empty(); }));
    ASSERT_TRUE(recorder->disconnects[0]);
    EXPECT_EQ(peripheral->state(), ble::PeripheralState::disconnected);
}

struct PacingCase {
    const char* name;
    std::vector<std::size_t> sizes;
    Clock::duration pause;
    const char* violation; // the first one expected, or none
};

class Pacing : public SimFixture, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(Pacing, IsCheckedOnEveryWrite) {
    const auto& c = GetParam();
    openPrinter();
    // Real time here: on a loaded machine the fast test clock can stretch a 30 ms gap past 60.
    Clock::setScale(1.0);
    for (const auto size : c.sizes) {
        call([&] {
            peripheral->writeValue(Data(size, 0x41), characteristic, ble::WriteType::withResponse);
        });
        Clock::sleepFor(c.pause);
    }
    const auto violations = printer->violations();
    if (!c.violation) {
        EXPECT_TRUE(violations.empty()) << violations.front();
        return;
    }
    ASSERT_FALSE(violations.empty());
    EXPECT_EQ(violations.front().substr(0, std::string(c.violation).size()), c.violation);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pacing,
    ::testing::Values(
        PacingCase{"Paced", {154, 154, 1}, std::chrono::milliseconds(60), nullptr},
        PacingCase{"TooBig", {155}, std::chrono::milliseconds(60), "write 1 holds 155 bytes"},
        PacingCase{"TooSoon", {10, 10}, std::chrono::milliseconds(30), "write 2 came"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Link, AWriteWithoutResponseIsTakenButNotedAndNotAnswered) {
    openPrinter();
    call([&] {
        peripheral->writeValue(frame("@PJL INQUIRE BATTERY"), characteristic,
                               ble::WriteType::withoutResponse);
    });
    ASSERT_TRUE(runUntil([&] { return recorder->values.size() == 1; }));
    settle();
    EXPECT_TRUE(recorder->writeResponses.empty());
    EXPECT_EQ(printer->violations(), std::vector<std::string>{"write 1 was sent without response"});
}

TEST_F(Link, RecordsEveryWriteWithItsTimeAndThread) {
    openPrinter();
    const auto before = Clock::now();
    writePaced(Data(200, 0x41));
    const auto writes = printer->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes.size(), 154u);
    EXPECT_EQ(writes[1].bytes.size(), 46u);
    EXPECT_GE(writes[0].at, before);
    EXPECT_GE(writes[1].at - writes[0].at, std::chrono::milliseconds(59));
    EXPECT_EQ(writes[0].thread, std::this_thread::get_id());
    EXPECT_EQ(printer->firmware(), Data(200, 0x41));
    printer->clearRecords();
    EXPECT_TRUE(printer->writes().empty());
    EXPECT_TRUE(printer->received().empty());
    EXPECT_TRUE(printer->firmware().empty());
}

} // namespace
} // namespace zem::simtest
