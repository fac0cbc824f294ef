// Status reports and value reports of a connected printer, and what they do to its properties,
// its events and its polling timer.
#include "session_fixture.hpp"

#include <gmock/gmock.h>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using E = ZemPrinterEvent;

// What a row expects of the confirmation timer: paused means a fire date equal to
// Timer::distantFuture(), running means some other date. The timer must be valid in both cases.
enum class Polling { running, paused };

// The middle field is fixed at "TEXT", so rows can differ only in the status code and the online
// flag, and no expectation can hang on the text.
sim::DeviceReport report(const char* code, bool online) {
    return sim::DeviceReport{code, "TEXT", online};
}

// Rows fill this by position, and enable and online stand side by side with the same type:
// swapping them compiles and turns the expectation round.
struct StatusCase {
    const char* name;
    bool recoveryFirmware;
    std::vector<sim::DeviceReport> before; // reports sent first, their events not looked at
    sim::DeviceReport report;
    std::vector<E> events;
    // Expected after the report. It is separate from online because the operator and serviceman
    // rows leave a printer that is online but not enabled.
    bool enable;
    bool online;
    Polling polling;
};

// SessionTest is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class StatusReports : public SessionTest, public ::testing::WithParamInterface<StatusCase> {};

// Brings the printer to the row's starting state, forgets the events of getting there, sends one
// report and compares events, properties, timer and battery inquiries with the row.
TEST_P(StatusReports, SetPropertiesPostAtMostOneEventAndPauseOrResumePolling) {
    const auto& c = GetParam();
    const auto device = addPrinter();
    // The firmware must be switched before connect(), so that the session already meets it while
    // connecting.
    if (c.recoveryFirmware) {
        device->runRecoveryFirmware();
    }
    const auto printer = connect();
    ASSERT_NE(printer, nullptr);
    ASSERT_NE(printer->confirmationTimer(), nullptr) << "created by the first status report";
    // Each earlier report gets two seconds of its own, so that its effects are over before the
    // next one and before the clearing below.
    for (const auto& before : c.before) {
        device->setStatus(before);
        runFor(2s);
    }
    // Events are cleared and inquiries counted at the same point, after the earlier reports. What
    // connecting and those reports caused is therefore in neither comparison.
    recorder->events.clear();
    const auto polls = commandCount(device, "@PJL INQUIRE BATTERY");

    device->setStatus(c.report);
    // Long enough for the report and for the poll that follows a return online, yet short of a
    // scheduled round, whose own battery inquiry would upset the count below.
    runFor(3s);
    // The match is exact in number and order: an empty list demands silence, and a second event
    // fails the row. In offline_with_error both the code and the online flag change, yet only
    // errorOccurred may be posted.
    EXPECT_THAT(recorder->events, ElementsAreArray(c.events));
    EXPECT_EQ(printer->enable(), c.enable);
    EXPECT_EQ(printer->online(), c.online);
    // The status follows the report's code in each row, also when the printer is offline or not
    // enabled.
    EXPECT_EQ(rawValue(printer->deviceStatus()), c.report.code);
    // Pausing moves the fire date and nothing else: the timer must still exist and be valid, or
    // there would be nothing to resume when the printer comes back.
    const auto timer = printer->confirmationTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isValid());
    // Comparing two truth values checks both directions at once: a paused row fails on a near
    // date, and a running row fails on the far one.
    EXPECT_EQ(timer->fireDate() == Timer::distantFuture(), c.polling == Polling::paused);
    // Coming back online polls at the next pass of the main queue.
    const bool cameOnline = !c.before.empty() && !c.before.back().online && c.report.online;
    // back_online goes from offline to online and expects one inquiry more.
    // normal_sets_enable_again also has an earlier report, but that one was online already, so the
    // count must stay the same.
    EXPECT_EQ(commandCount(device, "@PJL INQUIRE BATTERY"), polls + (cameOnline ? 1 : 0));
}

// Rows without earlier reports start from what connecting left, which identical_report shows to be
// ready and online. While online, operator and serviceman clear enable, and ready, warning and
// printing allow it; offline clears it whatever the code, and recovery firmware keeps it off even
// when ready. A change to an error or warning code posts errorOccurred, even if the online flag
// changes too; otherwise a changed flag posts onlineChanged, and a changed code alone posts
// statusChanged.
INSTANTIATE_TEST_SUITE_P(Table, StatusReports,
                         ::testing::Values(StatusCase{"identical_report",
                                                      false,
                                                      {},
                                                      report(sim::statusReady, true),
                                                      {},
                                                      true,
                                                      true,
                                                      Polling::running},
                                           StatusCase{"warning_while_coming_online",
                                                      false,
                                                      {report(sim::statusReady, false)},
                                                      report(sim::statusWarning, true),
                                                      {E::errorOccurred},
                                                      true,
                                                      true,
                                                      Polling::running},
                                           StatusCase{"operator_clears_enable",
                                                      false,
                                                      {},
                                                      report(sim::statusOperator, true),
                                                      {E::errorOccurred},
                                                      false,
                                                      true,
                                                      Polling::running},
                                           StatusCase{"serviceman_clears_enable",
                                                      false,
                                                      {},
                                                      report(sim::statusServiceman, true),
                                                      {E::errorOccurred},
                                                      false,
                                                      true,
                                                      Polling::running},
                                           StatusCase{"normal_sets_enable_again",
                                                      false,
                                                      {report(sim::statusOperator, true)},
                                                      report(sim::statusReady, true),
                                                      {E::statusChanged},
                                                      true,
                                                      true,
                                                      Polling::running},
                                           StatusCase{"printing_is_normal",
                                                      false,
                                                      {},
                                                      report(sim::statusPrinting, true),
                                                      {E::statusChanged},
                                                      true,
                                                      true,
                                                      Polling::running},
                                           StatusCase{"offline",
                                                      false,
                                                      {},
                                                      report(sim::statusReady, false),
                                                      {E::onlineChanged},
                                                      false,
                                                      false,
                                                      Polling::paused},
                                           StatusCase{"offline_with_error",
                                                      false,
                                                      {},
                                                      report(sim::statusOperator, false),
                                                      {E::errorOccurred},
                                                      false,
                                                      false,
                                                      Polling::paused},
                                           StatusCase{"offline_with_warning",
                                                      false,
                                                      {},
                                                      report(sim::statusWarning, false),
                                                      {E::errorOccurred},
                                                      false,
                                                      false,
                                                      Polling::paused},
                                           StatusCase{"back_online",
                                                      false,
                                                      {report(sim::statusReady, false)},
                                                      report(sim::statusReady, true),
                                                      {E::onlineChanged},
                                                      true,
                                                      true,
                                                      Polling::running},
                                           StatusCase{"recovery_firmware_keeps_enable_off",
                                                      true,
                                                      {report(sim::statusWarning, true)},
                                                      report(sim::statusReady, true),
                                                      {E::statusChanged},
                                                      false,
                                                      true,
                                                      Polling::running},
                                           StatusCase{"recovery_firmware_offline",
                                                      true,
                                                      {},
                                                      report(sim::statusReady, false),
                                                      {E::onlineChanged},
                                                      false,
                                                      false,
                                                      Polling::paused}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers both ways a poll can start, by firing the timer by hand and by letting its own schedule
// run, and expects neither to reach the printer while it prints.
TEST_F(SessionTest, APollWhilePrintingWritesNothing) {
    const auto device = addPrinter();
    const auto printer = connect();
    ASSERT_NE(printer, nullptr);
    device->setStatus(report(sim::statusPrinting, true));
    // The session must have taken in the printing status before the writes are counted; a poll
    // started earlier would still be allowed to write.
    ASSERT_TRUE(runUntil([&] { return printer->deviceStatus() == DeviceStatus::printing; }));
    const auto writes = device->writes().size();
    // Drops the lines logged so far, so that the zero expected at the end speaks of the two polls
    // below and not of connecting.
    console.clear();
    printer->confirmationTimer()->fire();
    runFor(65s); // and one scheduled round
    EXPECT_EQ(device->writes().size(), writes);
    EXPECT_EQ(console.count("confirmation"), 0u);
}

// One reply, the printer's state when it arrives, and what must be true afterwards. A row without
// events still checks the value, which shows that an ignored or equal reply left it alone.
struct ValueCase {
    const char* name;
    bool online;
    std::string reply;
    std::vector<E> events;
    // A predicate rather than an expected value, since the rows look at properties of different
    // types and the firmware rows look at enable as well.
    std::function<bool(const ZemPrinter&)> holds;
};

class ValueReports : public SessionTest, public ::testing::WithParamInterface<ValueCase> {};

// The test sends the reply without having asked for it, so the row's outcome depends on the reply
// and the online state, not on a poll being under way.
TEST_P(ValueReports, ApplyWhatTheyMayAndPostOnAChange) {
    const auto& c = GetParam();
    const auto device = addPrinter();
    const auto printer = connect();
    ASSERT_NE(printer, nullptr);
    // Going offline posts an event of its own. The test waits for the property and then one second
    // more, so that this event has arrived before the list is cleared.
    if (!c.online) {
        device->setOnline(false);
        ASSERT_TRUE(runUntil([&] { return !printer->online(); }));
        runFor(1s);
    }
    recorder->events.clear();
    device->sendReply(c.reply);
    runFor(2s);
    EXPECT_THAT(recorder->events, ElementsAreArray(c.events));
    EXPECT_TRUE(c.holds(*printer));
}

// Builds the reply as the inquiry line, the answer line and a closing form feed. For
// auto_off_online that is "@PJL INQUIRE BITSW5\r\n10\r\n\f"; the first line tells which value the
// answer belongs to.
ValueCase value(const char* name, bool online, const char* line, const char* answer,
                std::vector<E> events, std::function<bool(const ZemPrinter&)> holds) {
    return ValueCase{name, online, std::string(line) + "\r\n" + answer + "\r\n\f",
                     std::move(events), std::move(holds)};
}

// Auto off, decap and serial number are taken only while online, so their offline rows expect the
// value that connecting left and no event. Ink, charge state and buzzer are taken offline too. An
// unknown number such as 7 for auto off changes nothing, and the battery text is kept with its
// blanks and percent sign. A new firmware version posts informationChanged instead of
// statusChanged, and "Recovery" also clears enable.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueReports,
    ::testing::Values(
        value("auto_off_unknown_number", true, "@PJL INQUIRE BITSW5", "7", {},
              [](const ZemPrinter& p) { return p.autoOff() == AutoOffTime::never; }),
        value("auto_off_offline", false, "@PJL INQUIRE BITSW5", "10", {},
              [](const ZemPrinter& p) { return p.autoOff() == AutoOffTime::never; }),
        value("auto_off_online", true, "@PJL INQUIRE BITSW5", "10", {E::statusChanged},
              [](const ZemPrinter& p) { return p.autoOff() == AutoOffTime::fiveMins; }),
        value("decap_offline", false, "@PJL INQUIRE BITSW7", "5", {},
              [](const ZemPrinter& p) { return p.decap() == 0; }),
        value("decap_online", true, "@PJL INQUIRE BITSW7", "5", {E::statusChanged},
              [](const ZemPrinter& p) { return p.decap() == 5; }),
        value("serial_offline", false, "@PJL INQUIRE FUNITNUMBER", "QP9", {},
              [](const ZemPrinter& p) { return p.serialNumber() == "QP0000001"; }),
        value("serial_online", true, "@PJL INQUIRE FUNITNUMBER", "QP9", {E::statusChanged},
              [](const ZemPrinter& p) { return p.serialNumber() == "QP9"; }),
        value("ink_offline", false, "@PJL INQUIRE INKREMAIN", "15", {E::statusChanged},
              [](const ZemPrinter& p) { return p.inkAmount() == "15"; }),
        value("battery_unchanged", true, "@PJL INQUIRE BATTERY", "100", {},
              [](const ZemPrinter& p) { return p.batteryLevel() == "100"; }),
        value("battery_as_sent", true, "@PJL INQUIRE BATTERY", " 42 %", {E::statusChanged},
              [](const ZemPrinter& p) { return p.batteryLevel() == " 42 %"; }),
        value("charging_offline", false, "@PJL INQUIRE CHARGESTATE", "1", {E::statusChanged},
              [](const ZemPrinter& p) { return p.chargeState() == ChargeState::charging; }),
        value("buzzer_off_offline", false, "@PJL INQUIRE BITSW1", "1", {E::statusChanged},
              [](const ZemPrinter& p) { return !p.buzzer(); }),
        value("firmware_changed", true, "@PJL INQUIRE FWVER", "2.00", {E::informationChanged},
              [](const ZemPrinter& p) { return p.firmwareVersion() == "2.00" && p.enable(); }),
        value("firmware_recovery", true, "@PJL INQUIRE FWVER", "Recovery", {E::informationChanged},
              [](const ZemPrinter& p) { return p.firmwareVersion() == "Recovery" && !p.enable(); }),
        value("firmware_unchanged", true, "@PJL INQUIRE FWVER", "1.00", {},
              [](const ZemPrinter& p) { return p.enable(); })),
    [](const auto& info) { return std::string(info.param.name); });

// A JOB END report while online and without a job tells the host the printer's job ended; JOB
// START and PAGE without a job change nothing.
TEST_F(SessionTest, JobReportsWithoutAJob) {
    const auto device = addPrinter();
    const auto printer = connect();
    ASSERT_NE(printer, nullptr);
    recorder->events.clear();
    device->sendReply("@PJL USTATUS JOB\r\nSTART\r\nNAME=\"A\"\r\n\f");
    device->sendReply("@PJL USTATUS PAGE\r\n1\r\n\f");
    // Both reports are handled in this one stretch, so the empty list below speaks for START and
    // PAGE together.
    runFor(2s);
    EXPECT_THAT(recorder->events, ElementsAre());
    // The START report has no PAGES line and is logged with 0; the END report below carries
    // PAGES=1 and is logged with 1.
    EXPECT_EQ(console.count("onReceiveJobEvent:start A 0"), 1u);
    EXPECT_EQ(console.count("onReceivePageEvent:1"), 1u);
    device->sendReply("@PJL USTATUS JOB\r\nEND\r\nNAME=\"A\"\r\nPAGES=1\r\n\f");
    runFor(2s);
    // The list was not cleared after START and PAGE, so jobEnded must be the only event of all
    // three reports.
    EXPECT_THAT(recorder->events, ElementsAre(E::jobEnded));
    EXPECT_EQ(console.count("onReceiveJobEvent:end A 1"), 1u);
    // The console is not cleared in this test, so this total also takes in lines logged while
    // connecting.
    EXPECT_EQ(console.count("online"), 2u);

    // Offline and not printing: the reports are not acted on.
    device->setOnline(false);
    ASSERT_TRUE(runUntil([&] { return !printer->online(); }));
    // Leaves time for the event of going offline, which would otherwise land in the cleared list
    // and look like an answer to the END report.
    runFor(1s);
    recorder->events.clear();
    device->sendReply("@PJL USTATUS JOB\r\nEND\r\nNAME=\"A\"\r\n\f");
    runFor(2s);
    EXPECT_THAT(recorder->events, ElementsAre());
}

} // namespace
} // namespace zem::testing
