// Setting requests with their read-backs and gates, firmware data with its progress, and the
// paced writer as the printer sees it.
#include "session_fixture.hpp"

#include "zemkit/config.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using E = ZemPrinterEvent;

// What the printer received after the connection's first batches.
class SettingsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        device = addPrinter();
        printer = connect();
        ASSERT_NE(printer, nullptr);
        skip = device->commands().size();
        recorder->events.clear();
    }

    std::vector<std::string> newCommands() const {
        const auto all = device->commands();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end());
    }

    void goOffline() {
        device->setOnline(false);
        ASSERT_TRUE(runUntil([&] { return !printer->online(); }));
        runFor(1s);
        skip = device->commands().size();
        recorder->events.clear();
    }

    std::shared_ptr<sim::SimPrinter> device;
    std::shared_ptr<ZemPrinter> printer;
    std::size_t skip = 0;
};

struct SettingCase {
    const char* name;
    std::function<void(ZemPrinter&)> request;
    std::vector<std::string> commands;
};

class SettingRequests : public SettingsTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SettingRequests, WriteTheCommandThenItsReadBack) {
    GetParam().request(*printer);
    runFor(3s);
    EXPECT_THAT(newCommands(), ElementsAreArray(GetParam().commands));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingRequests,
    ::testing::Values(
        SettingCase{"buzzer_on",
                    [](ZemPrinter& p) { p.changeBuzzer(true); },
                    {"@PJL SET BITSW1 = 0", "@PJL INQUIRE BITSW1"}},
        SettingCase{"buzzer_off",
                    [](ZemPrinter& p) { p.changeBuzzer(false); },
                    {"@PJL SET BITSW1 = 1", "@PJL INQUIRE BITSW1"}},
        SettingCase{"auto_off_ten",
                    [](ZemPrinter& p) { p.changeAutoOffTime(AutoOffTime::tenMins); },
                    {"@PJL SET BITSW5 = 20", "@PJL INQUIRE BITSW5"}},
        SettingCase{"auto_off_three",
                    [](ZemPrinter& p) { p.changeAutoOffTime(AutoOffTime::threeMins); },
                    {"@PJL SET BITSW5 = 6", "@PJL INQUIRE BITSW5"}},
        SettingCase{"get_auto_off", [](ZemPrinter& p) { p.getAutoOff(); }, {"@PJL INQUIRE BITSW5"}},
        SettingCase{"get_buzzer", [](ZemPrinter& p) { p.getBuzzer(); }, {"@PJL INQUIRE BITSW1"}},
        SettingCase{"name",
                    [](ZemPrinter& p) { p.changeName("Desk 2"); },
                    {"@PJL SET BTDEVNAME= \"Desk 2\""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, ReadBacksUpdateTheProperties) {
    printer->changeBuzzer(false);
    ASSERT_TRUE(runUntil([&] { return !printer->buzzer(); }));
    printer->changeAutoOffTime(AutoOffTime::tenMins);
    ASSERT_TRUE(runUntil([&] { return printer->autoOff() == AutoOffTime::tenMins; }));
    printer->changeBuzzer(true);
    ASSERT_TRUE(runUntil([&] { return printer->buzzer(); }));
    runFor(1s);
    EXPECT_THAT(recorder->events,
                ElementsAre(E::statusChanged, E::statusChanged, E::statusChanged));

    printer->changeName("Desk");
    runFor(3s);
    EXPECT_EQ(printer->name(), "Quelt Printer 01") << "the name stays the one discovered";
    EXPECT_EQ(recorder->events.size(), 3u);
}

TEST_F(SettingsTest, WhilePrintingOnlyTheNameAndTheBuzzerInquiryGoOut) {
    device->setStatus(sim::DeviceReport{sim::statusPrinting, "PRINTING", true});
    ASSERT_TRUE(runUntil([&] { return printer->deviceStatus() == DeviceStatus::printing; }));
    skip = device->commands().size();
    printer->changeAutoOffTime(AutoOffTime::fiveMins);
    printer->getAutoOff();
    printer->changeBuzzer(false);
    printer->getBuzzer();
    printer->changeName("Desk");
    runFor(3s);
    EXPECT_THAT(newCommands(), ElementsAre("@PJL INQUIRE BITSW1", "@PJL SET BTDEVNAME= \"Desk\""));
}

TEST_F(SettingsTest, OfflineNothingGoesOutAndFirmwareIsRefused) {
    goOffline();
    const auto timer = printer->confirmationTimer();
    ASSERT_NE(timer, nullptr);
    const auto pausedAt = timer->fireDate();
    printer->changeAutoOffTime(AutoOffTime::fiveMins);
    printer->getAutoOff();
    printer->changeBuzzer(false);
    printer->getBuzzer();
    printer->changeName("Desk");
    EXPECT_FALSE(printer->updateFirmware(Data(400, 0xA5)));
    runFor(3s);
    EXPECT_THAT(newCommands(), ElementsAre());
    EXPECT_TRUE(device->firmware().empty());
    EXPECT_EQ(timer->fireDate(), pausedAt);
    EXPECT_THAT(recorder->events, ElementsAre());
}

TEST_F(SettingsTest, FirmwareIsWrittenAsGivenWithProgressOnTheJobQueue) {
    // Bytes that open no PJL frame, so that the printer takes them all for firmware.
    Data firmware(400);
    for (std::size_t i = 0; i < firmware.size(); ++i) {
        firmware[i] = static_cast<std::uint8_t>(0x80 + (i * 7) % 0x80);
    }
    struct Call {
        std::int64_t total;
        std::int64_t sent;
        bool onMain;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    const auto writesBefore = device->writes().size();
    ASSERT_TRUE(printer->updateFirmware(firmware, [&](std::int64_t total, std::int64_t sent) {
        std::lock_guard lock(mutex);
        calls.push_back({total, sent, MainQueue::isCurrent()});
    }));
    // Accepted at once, and polling is paused.
    EXPECT_EQ(printer->confirmationTimer()->fireDate(), Timer::distantFuture());
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard lock(mutex);
        return calls.size() == 3;
    }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(calls.size(), 3u);
        const std::int64_t sent[] = {154, 308, 400};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(calls[i].total, 400);
            EXPECT_EQ(calls[i].sent, sent[i]);
            EXPECT_FALSE(calls[i].onMain);
        }
    }
    runFor(1s);
    EXPECT_EQ(device->firmware(), firmware);
    const auto writes = device->writes();
    ASSERT_EQ(writes.size(), writesBefore + 3);
    EXPECT_EQ(writes[writesBefore].bytes.size(), 154u);
    EXPECT_EQ(writes[writesBefore + 2].bytes.size(), 92u);
    // Nothing resumes polling after an update.
    const auto polls = commandCount(device, "@PJL INQUIRE BATTERY");
    runFor(130s);
    EXPECT_EQ(commandCount(device, "@PJL INQUIRE BATTERY"), polls);
    EXPECT_THAT(device->violations(), ElementsAre());
}

struct ChunkCase {
    std::size_t size;
    std::vector<std::size_t> chunks;
};

class ChunkSizes : public SettingsTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkSizes, CutsAtTheWindowAndReportsAfterEachChunk) {
    const auto& c = GetParam();
    std::mutex mutex;
    std::vector<std::int64_t> sent;
    const auto before = device->writes().size();
    ASSERT_TRUE(
        printer->updateFirmware(Data(c.size, 0x11), [&](std::int64_t total, std::int64_t s) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(total, static_cast<std::int64_t>(c.size));
            sent.push_back(s);
        }));
    runFor(3s);
    const auto writes = device->writes();
    std::vector<std::size_t> sizes;
    for (std::size_t i = before; i < writes.size(); ++i) {
        sizes.push_back(writes[i].bytes.size());
    }
    EXPECT_EQ(sizes, c.chunks);
    std::vector<std::int64_t> expected;
    std::int64_t sum = 0;
    for (const auto chunk : c.chunks) {
        sum += static_cast<std::int64_t>(chunk);
        expected.push_back(sum);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(sent, expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkSizes,
                         ::testing::Values(ChunkCase{0, {}}, ChunkCase{1, {1}},
                                           ChunkCase{154, {154}}, ChunkCase{155, {154, 1}},
                                           ChunkCase{308, {154, 154}},
                                           ChunkCase{770, {154, 154, 154, 154, 154}}));

// Without a job a cancel still resets the printer's job, and resumes polling at once.
TEST_F(SettingsTest, CancelWithoutAJobResetsThePrinterAndPolls) {
    const auto polls = commandCount(device, "@PJL INQUIRE BATTERY");
    printer->cancel();
    EXPECT_EQ(console.count("cancelJob"), 1u);
    ASSERT_TRUE(
        runUntil([&] { return commandCount(device, "@PJL INQUIRE BATTERY") == polls + 1; }));
    settle();
    const auto commands = newCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "@PJL JOBRESET MODE=1");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "@PJL EOJ NAME=\"TEST\""), 0);
    EXPECT_THAT(recorder->events, ElementsAre(E::jobCanceled));

    printer->close();
    runFor(1s);
    recorder->events.clear();
    skip = device->commands().size();
    printer->cancel(); // not connected: nothing
    runFor(2s);
    EXPECT_THAT(recorder->events, ElementsAre());
    EXPECT_THAT(newCommands(), ElementsAre());
}

// The fault that was mended: without a connection nothing can be written, so the update is
// refused rather than reported as accepted, and polling is left alone.
TEST_F(SettingsTest, FirmwareIsRefusedWhenNotConnected) {
    printer->close();
    runFor(1s);
    ASSERT_TRUE(printer->online()) << "a close keeps what the printer reported";
    console.clear();
    EXPECT_FALSE(printer->updateFirmware(Data(400, 1)));
    runFor(2s);
    EXPECT_TRUE(device->firmware().empty());
    EXPECT_EQ(console.count("characteristic is not ready!"), 0u);
    // Setting requests still pass their online gate and are dropped by the writer.
    printer->getBuzzer();
    ASSERT_TRUE(runUntil([&] { return console.count("characteristic is not ready!") == 1; }));
}

TEST_F(SettingsTest, APrinterThatGoesAwayMidWriteStopsTheWriter) {
    sim::Faults faults;
    faults.disconnectAfterBytes = device->received().size() + 2 * 154;
    device->setFaults(faults);
    std::atomic<int> calls{0};
    ASSERT_TRUE(
        printer->updateFirmware(Data(770, 0x22), [&](std::int64_t, std::int64_t) { ++calls; }));
    ASSERT_TRUE(runUntil([&] { return console.count("peripheral is not connected!") == 1; }));
    runFor(2s);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(device->firmware().size(), 308u);
    EXPECT_EQ(printer->connection(), Connection::disconnected);
}

// A poll that falls due while the job queue writes firmware must neither interleave with it nor
// hold up the host's main thread until the firmware is written.
TEST_F(SettingsTest, APollDuringFirmwareWaitsItsTurnWithoutBlockingTheMainQueue) {
    const Data firmware(154 * 30, 0x5A); // 30 chunks: 1.8 s of kit time
    ASSERT_TRUE(printer->updateFirmware(firmware));
    ASSERT_TRUE(runUntil([&] { return !device->firmware().empty(); }));

    // The printer goes offline and comes back: polling resumes and a poll is due at once.
    const auto polls = commandCount(device, "@PJL INQUIRE BATTERY");
    device->setOnline(false);
    ASSERT_TRUE(runUntil([&] { return !printer->online(); }));
    device->setOnline(true);
    ASSERT_TRUE(runUntil([&] { return printer->online(); }));
    ASSERT_TRUE(runUntil([&] { return console.count("confirmation") > 0; }));

    // The main queue still runs other work while the firmware is being written.
    bool ran = false;
    MainQueue::async([&] { ran = true; });
    ASSERT_TRUE(runUntil([&] { return ran; }, 500ms));
    EXPECT_LT(device->firmware().size(), firmware.size());

    ASSERT_TRUE(
        runUntil([&] { return commandCount(device, "@PJL INQUIRE BATTERY") == polls + 1; }));
    EXPECT_EQ(device->firmware(), firmware);
    EXPECT_THAT(device->violations(), ElementsAre());
}

} // namespace
} // namespace zem::testing
