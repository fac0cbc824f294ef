// The receive path against the simulated printer: however the link cuts and joins the replies,
// the printer ends up with the same properties and events; damaged and endless replies are
// dropped without losing the ones after them.
#include "session_fixture.hpp"

#include <gmock/gmock.h>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using E = ZemPrinterEvent;

// What a host can observe of a printer.
struct Observed {
    std::vector<E> connectEvents; // sorted: where connectionConnected falls depends on the cuts
    std::vector<E> laterEvents;   // in order
    std::vector<std::string> properties;
};

std::vector<std::string> propertiesOf(const ZemPrinter& p) {
    return {p.batteryLevel(),
            p.inkAmount(),
            std::string(caseName(p.chargeState())),
            p.firmwareVersion(),
            std::to_string(rawValue(p.autoOff())),
            p.buzzer() ? "buzzer" : "silent",
            std::to_string(p.decap()),
            p.serialNumber(),
            std::string(caseName(p.deviceStatus())),
            p.online() ? "online" : "offline",
            p.enable() ? "enabled" : "disabled",
            std::string(caseName(p.connection()))};
}

class Fragmentation : public SessionTest {
protected:
    Observed runStory(const sim::Shaping& shaping) {
        console.clear();
        sim::PrinterConfig config;
        config.values.firmwareVersion = "2.10 \xE6\x97\xA5\xE6\x9C\xAC"; // multi-byte text to cut
        config.values.serialNumber = "QP\xC3\xA9-7";
        const auto device = addPrinter(config);
        device->setShaping(shaping);
        const auto printer = connect();
        Observed observed;
        if (!printer) {
            return observed;
        }
        // Both batches of the connection answered: the set-up's and the first poll's.
        EXPECT_TRUE(runUntil([&] { return console.countStartingWith("setSerialNumber:") == 2; }));
        settle();
        observed.connectEvents = recorder->events;
        std::sort(observed.connectEvents.begin(), observed.connectEvents.end());
        recorder->events.clear();

        // Reports and answers after the connection, each shaped by the link.
        device->setStatus(sim::DeviceReport{sim::statusWarning, "INK LOW", true});
        EXPECT_TRUE(
            runUntil([&] { return printer->deviceStatus() == DeviceStatus::nearendBlack; }));
        sim::InquiryValues values = device->values();
        values.battery = "55";
        values.inkRemain = "10";
        values.bitsw5 = "20";
        values.bitsw7 = "3";
        device->setValues(values);
        printer->confirmationTimer()->fire();
        EXPECT_TRUE(runUntil([&] { return printer->decap() == 3; }));
        device->setStatus(sim::DeviceReport{sim::statusOperator, "COVER OPEN", false});
        EXPECT_TRUE(runUntil([&] { return !printer->online(); }));
        device->setStatus(sim::DeviceReport{sim::statusReady, "READY", true});
        EXPECT_TRUE(runUntil([&] { return printer->online(); }));
        // The poll that coming online makes changes nothing, and its answers end with the
        // serial number.
        const auto answered = console.count("setSerialNumber:QP\xC3\xA9-7") + 1;
        EXPECT_TRUE(
            runUntil([&] { return console.count("setSerialNumber:QP\xC3\xA9-7") == answered; }));
        runFor(1s);
        settle();
        observed.laterEvents = recorder->events;
        observed.properties = propertiesOf(*printer);
        EXPECT_THAT(device->violations(), ElementsAre());
        return observed;
    }
};

TEST_F(Fragmentation, RandomCutsGiveTheSamePropertiesAndEventsAsWholeReplies) {
    sim::Shaping unlimited;
    unlimited.maxNotificationSize = 0; // each reply in one notification
    const Observed whole = runStory(unlimited);
    ASSERT_FALSE(whole.connectEvents.empty());
    EXPECT_EQ(whole.properties[3], "2.10 \xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_THAT(whole.laterEvents,
                ElementsAre(E::errorOccurred, E::statusChanged, E::statusChanged, E::statusChanged,
                            E::statusChanged, E::errorOccurred, E::onlineChanged));

    std::vector<sim::Shaping> shapes;
    for (const std::uint32_t seed : {1u, 7u, 42u, 1234u, 99991u}) {
        sim::Shaping s = unlimited;
        s.randomCutSeed = seed;
        s.joinBursts = seed % 2 == 1;
        shapes.push_back(s);
    }
    sim::Shaping bytewise;
    bytewise.maxNotificationSize = 1;
    shapes.push_back(bytewise);
    sim::Shaping joined = unlimited;
    joined.joinBursts = true;
    shapes.push_back(joined);
    shapes.push_back(sim::Shaping{}); // the link's cuts
    sim::Shaping joinedOnTheLink;
    joinedOnTheLink.joinBursts = true;
    shapes.push_back(joinedOnTheLink);

    for (const auto& shape : shapes) {
        TearDown();
        SetUp();
        const Observed cut = runStory(shape);
        EXPECT_EQ(cut.connectEvents, whole.connectEvents)
            << "seed " << shape.randomCutSeed.value_or(0) << " max " << shape.maxNotificationSize;
        EXPECT_EQ(cut.laterEvents, whole.laterEvents);
        EXPECT_EQ(cut.properties, whole.properties);
    }
}

class ReceivePath : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        device = addPrinter();
        printer = connect();
        ASSERT_NE(printer, nullptr);
        recorder->events.clear();
        console.clear();
    }
    static Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }

    std::shared_ptr<sim::SimPrinter> device;
    std::shared_ptr<ZemPrinter> printer;
};

TEST_F(ReceivePath, AReplyThatIsNotUtf8IsParsedWithReplacementCharacters) {
    device->sendNotification(bytes("@PJL INQUIRE BATTERY\r\n4\xFF"
                                   "2\r\n\f"
                                   "@PJL INQUIRE INKREMAIN\r\n33\r\n\f"));
    runFor(1s);
    EXPECT_EQ(printer->batteryLevel(), "4\xEF\xBF\xBD"
                                       "2");
    EXPECT_EQ(printer->inkAmount(), "33");
    EXPECT_THAT(recorder->events, ElementsAre(E::statusChanged, E::statusChanged));
}

TEST_F(ReceivePath, AReplyWithoutEndIsBoundedAndTheReplyAfterItGetsThrough) {
    const Data noise(4096, 'x');
    for (int i = 0; i < 20; ++i) { // 80 KiB without a form feed
        device->sendNotification(noise);
    }
    ASSERT_TRUE(runUntil([&] { return console.countStartingWith("dropped ") >= 1; }));
    runFor(1s);
    EXPECT_LE(printer->value().size(), 64u * 1024u);
    device->sendNotification(bytes("end of the noise\f@PJL INQUIRE BATTERY\r\n61\r\n\f"));
    ASSERT_TRUE(runUntil([&] { return printer->batteryLevel() == "61"; }));
    runFor(1s);
    EXPECT_TRUE(printer->value().empty());
    EXPECT_THAT(recorder->events, ElementsAre(E::statusChanged));
}

TEST_F(ReceivePath, EmptyAndFailedNotificationsLeaveTheBufferAsItWas) {
    device->sendNotification(bytes("@PJL INQUIRE BAT"));
    runFor(500ms);
    device->sendEmptyNotification();
    device->sendNotificationError(ble::Error{ble::ErrorDomain::att, 14, "unlikely"});
    runFor(500ms);
    EXPECT_EQ(std::string(printer->value().begin(), printer->value().end()), "@PJL INQUIRE BAT");
    EXPECT_EQ(console.countStartingWith("DidUpdateValueForCharacteristic: error="), 1u);
    device->sendNotification(bytes("TERY\r\n12\r\n\f"));
    runFor(500ms);
    EXPECT_EQ(printer->batteryLevel(), "12");
    EXPECT_TRUE(printer->value().empty());
}

// The start of a reply that arrived before a close stays in the buffer for the next connection.
TEST_F(ReceivePath, ThePendingStartOfAReplySurvivesAClose) {
    device->sendNotification(bytes("@PJL INQUIRE BATTERY\r\n"));
    runFor(500ms);
    printer->close();
    runFor(1s);
    EXPECT_EQ(std::string(printer->value().begin(), printer->value().end()),
              "@PJL INQUIRE BATTERY\r\n");
    printer->open();
    ASSERT_TRUE(runUntil([&] { return printer->connection() == Connection::connected; }));
    ASSERT_TRUE(runUntil([&] { return printer->value().empty(); }));
}

} // namespace
} // namespace zem::testing
