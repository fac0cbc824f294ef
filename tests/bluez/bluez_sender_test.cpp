// Another client on the bus sends BlueZ's signals without owning org.bluez: broadcast, or
// addressed to the kit itself. None of them may change what the kit knows: the job goes on and
// ends whole, the link stays up, Bluetooth stays on.
#include "bluez/bluez_fixture.hpp"

#include <gmock/gmock.h>

#include <functional>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

// A complete end-of-job status, form feed included, so nothing in its framing gives the session a
// reason to wait for more.
const std::string jobEnd = "@PJL USTATUS JOB\r\nEND\r\nNAME=\"forged\"\r\nPAGES=0\r\n\f";

// The function gets the printer's object path and the destination. An empty destination makes
// Impostor broadcast the signal, so one function serves both kinds of row.
struct Forgery {
    const char* name;
    bool addressed; // sent to the kit's own bus name rather than broadcast
    std::function<void(Impostor&, const std::string& device, const std::string& to)> send;
};

void PrintTo(const Forgery& forgery, std::ostream* out) {
    *out << forgery.name;
}

class ImpostorStory : public BluezTest, public ::testing::WithParamInterface<Forgery> {};

// The forgery goes out once a page has arrived and the job still runs, so there is a job, a link
// and a powered adapter that a believed signal would visibly disturb.
TEST_P(ImpostorStory, ChangesNothing) {
    const auto& forgery = GetParam();
    const auto printer = connectBluezPrinter();
    ASSERT_NE(printer, nullptr);
    const auto images = pictureImages(3);
    ASSERT_TRUE(printer->printWithImages(images, ZemSettings(), 1));
    ASSERT_TRUE(runUntil([&] { return pagesReceived(*device) >= 1; }, 300s));

    Impostor impostor(bus->address());
    // The fake learns the kit's bus name from the sender of a real Connect call. Were the name
    // still empty, an addressed row would silently turn into a broadcast, hence the assertion
    // below.
    const auto to = forgery.addressed ? fake->counters().kitName : std::string();
    ASSERT_TRUE(!forgery.addressed || !to.empty());
    forgery.send(impostor, fake->devicePath(device), to);
    // The checks that follow expect no change, so the signal first needs time to arrive and take
    // effect.
    runFor(2s);
    EXPECT_EQ(printer->connection(), Connection::connected);
    EXPECT_NE(printer->job(), nullptr);
    EXPECT_EQ(adapter->centralManager()->state(), ble::ManagerState::poweredOn);
    EXPECT_EQ(fake->counters().disconnects, 0u);

    // Surviving the signal is not enough: the job must also end with the events of three whole
    // pages and the passes as they were sent.
    ASSERT_TRUE(runUntilJobGone(printer, 900s));
    EXPECT_THAT(jobs->jobEvents(), ElementsAreArray(wholeJobEvents(3, 1)));
    expectJobsAsSent(device->jobs(), sentPasses(images));
    EXPECT_EQ(printer->connection(), Connection::connected);
}

void forgeJobEnd(Impostor& impostor, const std::string& device, const std::string& to) {
    // This is the path exportGatt gives the first characteristic: the service has handle 0x10, and
    // the characteristic the next one, 0x11.
    impostor.propertiesChanged(device + "/service0010/char0011", "org.bluez.GattCharacteristic1",
                               {{"Value", Data(jobEnd.begin(), jobEnd.end())}}, {}, to);
}

void forgeDeviceRemoved(Impostor& impostor, const std::string& device, const std::string& to) {
    impostor.interfacesRemoved(device, {"org.bluez.Device1"}, to);
}

void forgeDisconnected(Impostor& impostor, const std::string& device, const std::string& to) {
    // Both flags fall in one signal, as they do when the fake itself reports a lost link.
    impostor.propertiesChanged(device, "org.bluez.Device1", {},
                               {{"Connected", false}, {"ServicesResolved", false}}, to);
}

void forgePoweredOff(Impostor& impostor, const std::string&, const std::string& to) {
    impostor.propertiesChanged(FakeBluez::adapterPath(), "org.bluez.Adapter1", {},
                               {{"Powered", false}}, to);
}

void forgeBluezGone(Impostor& impostor, const std::string&, const std::string& to) {
    // An empty new owner says that nobody holds the name any more.
    impostor.nameOwnerChanged("org.bluez", ":1.1", "", to);
}

INSTANTIATE_TEST_SUITE_P(Rows, ImpostorStory,
                         ::testing::Values(Forgery{"JobEndNotification", false, forgeJobEnd},
                                           Forgery{"JobEndNotificationToTheKit", true, forgeJobEnd},
                                           Forgery{"DeviceRemoved", false, forgeDeviceRemoved},
                                           Forgery{"DeviceRemovedToTheKit", true,
                                                   forgeDeviceRemoved},
                                           Forgery{"DisconnectedToTheKit", true, forgeDisconnected},
                                           Forgery{"PoweredOffToTheKit", true, forgePoweredOff},
                                           Forgery{"BluezGoneToTheKit", true, forgeBluezGone}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zem::testing
