// Jobs that do not end by themselves: cancel, a lost link, Bluetooth switched off, a pass that
// cannot be assembled; and what happens on the wire meanwhile.
#include "job_fixture.hpp"

#include "job_stream_reader.hpp"

#include "zemkit/config.hpp"

#include <chrono>
#include <thread>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::size_t indexOf(const std::vector<E>& events, E event) {
    return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) -
                                    events.begin());
}

// Cancel after the third PAGE report, with later PAGE reports arriving before the cancel work
// can run: the printer gets the end of job and the job reset, and no pass after them.
TEST_F(JobTest, CancelAfterTheThirdPageEndsThePrinterJobAndWritesNothingAfter) {
    sim::PrinterConfig config;
    config.pagePrintTime = 100ms; // faster than passes arrive: PAGE reports pile up
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    const auto inquiries = commandCount(device, "@PJL INQUIRE BATTERY");
    ASSERT_TRUE(printer->printWithImages(pictureImages(20), ZemSettings(), 2));
    ASSERT_TRUE(runUntil([&] { return jobs->count(E::printedPass) == 3; }, 120s));
    console.clear();

    printer->cancel();
    EXPECT_EQ(console.count("cancelJob"), 1u);
    ASSERT_TRUE(runUntil([&] { return jobs->count(E::jobCanceled) == 1; }));
    const auto canceled = std::find_if(jobs->snapshots.begin(), jobs->snapshots.end(),
                                       [](const Snapshot& s) { return s.event == E::jobCanceled; });
    EXPECT_NE(canceled->number, -1) << "posted at once, while the cancel work waits its turn";
    ASSERT_TRUE(runUntilJobGone(printer, 120s));
    ASSERT_TRUE(
        runUntil([&] { return commandCount(device, "@PJL INQUIRE BATTERY") > inquiries; }, 10s));
    runFor(5s);

    const auto events = jobs->jobEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), E::printedPage), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), E::jobEnded), 0);
    EXPECT_GT(events.size(), indexOf(events, E::jobCanceled) + 1)
        << "PAGE reports reached the kit between the cancel and its work";
    const auto received = device->jobs();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].aborted);
    EXPECT_GE(received[0].pages.size(), 3u);
    EXPECT_LT(received[0].pages.size(), 20u);
    const auto tail = resetTail();
    ASSERT_TRUE(tail.found);
    EXPECT_TRUE(tail.endOfJobBefore);
    EXPECT_TRUE(onlyInquiryBatches(tail.after)) << "only polls after the reset";
    EXPECT_THAT(device->violations(), IsEmpty());
    EXPECT_TRUE(printer->printWithImages(pictureImages(1), ZemSettings(), 1));
}

// Every pass of the copy was written: the printer job is whole, so only the reset is sent.
TEST_F(JobTest, CancelAfterEveryPassWasWrittenOnlyResets) {
    sim::PrinterConfig config;
    config.pagePrintTime = 100s; // no PAGE report before the cancel, however slow the passes

    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    ASSERT_TRUE(printer->printWithImages(pictureImages(2), ZemSettings(), 1));
    ASSERT_TRUE(runUntil([&] {
        const auto received = device->jobs();
        return !received.empty() && received[0].complete;
    }));
    printer->cancel();
    ASSERT_TRUE(runUntilJobGone(printer));
    runFor(5s);

    EXPECT_THAT(jobs->jobEvents(), ElementsAre(E::jobStarted, E::jobCanceled));
    const auto tail = resetTail();
    ASSERT_TRUE(tail.found);
    EXPECT_FALSE(tail.endOfJobBefore);
    EXPECT_TRUE(onlyInquiryBatches(tail.after));
    EXPECT_THAT(device->violations(), IsEmpty());
}

// A close that comes while the cancel work is still writing stops polling for good: the
// cancel's resume, which arrives after it, does not start it again.
TEST_F(JobTest, CloseBeforeTheCancelWorkEndsLeavesPollingStopped) {
    sim::PrinterConfig config;
    config.pagePrintTime = 20s;
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    ASSERT_TRUE(printer->printWithImages(pictureImages(12), ZemSettings(), 1));
    ASSERT_TRUE(runUntil([&] { return pagesReceived(*device) == 2; }));
    printer->cancel();
    printer->close();
    EXPECT_EQ(printer->confirmationTimer(), nullptr);
    console.clear();
    runFor(200s);
    EXPECT_EQ(printer->confirmationTimer(), nullptr);
    EXPECT_EQ(console.count("confirmation"), 0u);
    EXPECT_EQ(printer->job(), nullptr);
}

// Prints a job of its own at the first jobEnded it hears.
struct PrintOnJobEnded : ZemPrinterDelegate {
    Images images;
    std::shared_ptr<sim::SimPrinter> device;
    bool printed = false;
    std::size_t resetsBefore = 0; // job resets the printer had received by then
    void onPrinterEvent(const std::shared_ptr<ZemPrinter>& printer, E event) override {
        if (event == E::jobEnded && !printed) {
            resetsBefore = countLine(device->commands(), "@PJL JOBRESET MODE=1");
            printed = printer->printWithImages(images, ZemSettings(), 1);
        }
    }
};

// A cancel waits behind the work queued before it (here setting requests). A job accepted in
// the meantime is not the one the cancel was asked for: it prints whole, after the reset.
TEST_F(JobTest, AJobAcceptedAfterACancelWithoutAJobPrintsWhole) {
    sim::PrinterConfig config;
    config.pagePrintTime = 200ms;
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    for (int i = 0; i < 5; ++i) {
        printer->changeName("Quelt Printer " + std::to_string(i));
    }
    printer->cancel();
    const auto images = pictureImages(2);
    ASSERT_TRUE(printer->printWithImages(images, ZemSettings(), 1));
    ASSERT_TRUE(runUntilJobGone(printer, 120s));

    // The cancel's resume of polling comes while the new job is current: polling stays paused.
    const auto lines = console.lines();
    const auto accepted = std::find(lines.begin(), lines.end(), "executeJob");
    const auto ended = std::find(accepted, lines.end(), "onJobEnd");
    ASSERT_NE(ended, lines.end());
    EXPECT_EQ(std::count(accepted, ended, "confirmation"), 0);
    auto expected = wholeJobEvents(2, 1);
    expected.insert(expected.begin(), E::jobCanceled);
    EXPECT_THAT(jobs->jobEvents(), ::testing::ElementsAreArray(expected));
    ASSERT_EQ(device->jobs().size(), 1u);
    expectJobsAsSent(device->jobs(), sentPasses(images));
    EXPECT_EQ(commandCount(device, "@PJL JOBRESET MODE=1"), 1u);
    EXPECT_THAT(device->violations(), IsEmpty());
}

// The printer's JOB END ends the job before the cancel asked during it has had its turn, and
// the host prints again at once: the cancel leaves the new job alone.
TEST_F(JobTest, ACancelOvertakenByTheJobsEndLeavesTheNextJobAlone) {
    sim::PrinterConfig config;
    config.pagePrintTime = 2s;
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    const auto again = std::make_shared<PrintOnJobEnded>();
    again->images = pictureImages(2);
    again->device = device;
    printer->addDelgete(again);
    ASSERT_TRUE(printer->printWithImages(pictureImages(1), ZemSettings(), 1));
    ASSERT_TRUE(runUntil([&] {
        const auto received = device->jobs();
        return !received.empty() && received[0].complete;
    }));
    // Setting requests keep the job queue busy well past the JOB END.
    for (int i = 0; i < 80; ++i) {
        printer->changeName("Quelt Printer " + std::to_string(i));
    }
    printer->cancel();
    ASSERT_TRUE(runUntil([&] { return again->printed; }, 60s));
    EXPECT_EQ(again->resetsBefore, 0u) << "the JOB END came before the cancel work";
    ASSERT_TRUE(runUntil([&] { return jobs->count(E::jobEnded) == 2; }, 120s));
    settle();

    std::vector<E> expected = {E::jobStarted, E::jobCanceled, E::printedPass, E::printedPage,
                               E::jobEnded};
    const auto second = wholeJobEvents(2, 1);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_THAT(jobs->jobEvents(), ::testing::ElementsAreArray(expected));
    const auto received = device->jobs();
    ASSERT_EQ(received.size(), 2u);
    expectJobsAsSent({received[1]}, sentPasses(again->images));
    EXPECT_EQ(commandCount(device, "@PJL JOBRESET MODE=1"), 1u);
    EXPECT_THAT(device->violations(), IsEmpty());
}

// The printer ends a one-copy job on an error after its first page while passes of it are still
// to be written: the kit writes none of them and ends the printer job that the copy opened.
TEST_F(JobTest, AnEarlyJobEndOfTheLastCopyEndsThePrinterJob) {
    const auto printer = connectPrinter();
    ASSERT_NE(printer, nullptr);
    sim::Faults faults;
    faults.endJobAfterPages = 1;
    device->setFaults(faults);
    ASSERT_TRUE(printer->printWithImages(pictureImages(12), ZemSettings(), 1));
    ASSERT_TRUE(runUntilJobGone(printer));
    EXPECT_THAT(jobs->jobEvents(),
                ElementsAre(E::jobStarted, E::printedPass, E::printedPage, E::jobEnded));
    ASSERT_TRUE(runUntil([&] {
        const auto received = device->jobs();
        return received.size() == 1 && received[0].aborted;
    })) << "the printer job was left open";
    EXPECT_LE(device->jobs()[0].pages.size(), static_cast<std::size_t>(maxPass));
    const Data received = device->received();
    const Data endOfJob = ZemCommand::getEndOfJobCommandData();
    EXPECT_NE(std::search(received.begin(), received.end(), endOfJob.begin(), endOfJob.end()),
              received.end());
    EXPECT_THAT(device->violations(), IsEmpty());
}

// The printer ends each copy on an error after its first page, while the kit is still writing
// that copy's passes: those passes keep their places in the copy, so the first copy's printer
// job is closed by its last pass and the next copy opens one of its own.
TEST_F(JobTest, AnEarlyJobEndLeavesTheRestOfTheCopyInItsPlaces) {
    sim::PrinterConfig config;
    config.pagePrintTime = 1s; // the JOB END comes in the middle of the next pass's write
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    sim::Faults faults;
    faults.endJobAfterPages = 1;
    device->setFaults(faults);
    Images images; // large passes: each takes seconds to write
    for (int i = 0; i < 5; ++i) {
        images.push_back(pictureImage(300, 320, i + 1));
    }
    ASSERT_TRUE(printer->printWithImages(images, ZemSettings(), 2));
    ASSERT_TRUE(runUntilJobGone(printer, 300s));
    const auto firstEnd = std::find_if(jobs->snapshots.begin(), jobs->snapshots.end(),
                                       [](const Snapshot& s) { return s.event == E::printedPage; });
    ASSERT_NE(firstEnd, jobs->snapshots.end());
    ASSERT_LT(firstEnd->pagesReceived, images.size()) << "the JOB END came inside the copy";
    EXPECT_THAT(jobs->jobEvents(),
                ElementsAre(E::jobStarted, E::printedPass, E::printedPage, E::jobStarted,
                            E::printedPass, E::printedPage, E::jobEnded));

    // The job is gone; the second copy's printer job, ended by the printer, is left as it is,
    // and the next job opens a new one.
    device->setFaults({});
    const auto next = pictureImages(1);
    ASSERT_TRUE(runUntil([&] { return printer->printWithImages(next, ZemSettings(), 1); }));
    ASSERT_TRUE(runUntilJobGone(printer));
    const auto received = device->jobs();
    ASSERT_EQ(received.size(), 3u);
    expectJobsAsSent({received[0]}, sentPasses(images));
    EXPECT_TRUE(received[1].aborted);
    EXPECT_GE(received[1].pages.size(), 1u);
    expectJobsAsSent({received[2]}, sentPasses(next));
    EXPECT_THAT(device->violations(), IsEmpty());
}

// The link drops in the middle of the second pass: the writer stops, the close aborts the
// job; opened again, the printer prints a new job whole.
TEST_F(JobTest, LinkLostInAPassAbortsTheJobAndTheNextOpenPrints) {
    sim::PrinterConfig config;
    config.pagePrintTime = 2s;
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    const auto images = pictureImages(5);
    const ZemSettings settings;
    const auto first = ZemCommand::getPrintCommandData(*images[0], settings, false, true).size();
    const auto second = ZemCommand::getPrintCommandData(*images[1], settings, true, true).size();
    sim::Faults faults;
    faults.disconnectAfterBytes = device->received().size() + first + second / 2;
    device->setFaults(faults);
    recorder->events.clear();

    ASSERT_TRUE(printer->printWithImages(images, settings, 1));
    ASSERT_TRUE(runUntilJobGone(printer));
    ASSERT_TRUE(runUntil([&] { return printer->connection() == Connection::disconnected; }));
    settle();
    // The job queue finds the link gone at its next chunk and gives that pass up. A pass after it
    // that the job queue begins before the main queue has closed the printer (a busy machine may
    // hold the main queue up) is refused at once: one line per pass, never one per chunk.
    EXPECT_TRUE(runUntil([&] { return console.count("peripheral is not connected!") >= 1; }));
    EXPECT_LE(console.count("peripheral is not connected!"), images.size() - 1);
    EXPECT_EQ(console.count("onJobAbort"), 1u);
    const auto& events = recorder->events;
    ASSERT_LT(indexOf(events, E::jobAborted), events.size());
    EXPECT_LT(indexOf(events, E::jobAborted), indexOf(events, E::connectionDisconnected));
    EXPECT_EQ(std::count(events.begin(), events.end(), E::jobEnded), 0);
    ASSERT_EQ(device->jobs().size(), 1u);
    EXPECT_TRUE(device->jobs()[0].aborted);
    EXPECT_EQ(device->jobs()[0].pages.size(), 1u);

    device->setFaults({});
    device->clearRecords();
    printer->open();
    ASSERT_TRUE(runUntil([&] { return printer->connection() == Connection::connected; }));
    ASSERT_TRUE(runUntil([&] { return printer->deviceStatus() == DeviceStatus::ready; }));
    runFor(1s);
    jobs->snapshots.clear();
    const auto again = pictureImages(3);
    ASSERT_TRUE(printer->printWithImages(again, settings, 1));
    ASSERT_TRUE(runUntilJobGone(printer));
    EXPECT_THAT(jobs->jobEvents(), ::testing::ElementsAreArray(wholeJobEvents(3, 1)));
    ASSERT_EQ(device->jobs().size(), 1u);
    expectJobsAsSent(device->jobs(), sentPasses(again));
    EXPECT_THAT(device->violations(), IsEmpty());
}

// Reopened in the pause after a chunk, the link is new: the rest of the pass that the old link
// cut off is not written into it.
TEST_F(JobTest, APassCutByTheLinkIsNotFinishedOnTheNextConnection) {
    sim::PrinterConfig config;
    config.linkLatency = 0ms;
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    const auto images = pictureImages(3);
    const auto first =
        ZemCommand::getPrintCommandData(*images[0], ZemSettings(), false, true).size();
    sim::Faults faults;
    faults.disconnectAfterBytes = device->received().size() + first / 2;
    device->setFaults(faults);

    // Reopen as soon as the close is told, well inside the writer's 60 ms pause.
    struct Reopen : ZemPrinterDelegate {
        std::shared_ptr<sim::SimPrinter> device;
        std::size_t at = 0;
        void onPrinterEvent(const std::shared_ptr<ZemPrinter>& printer, E event) override {
            if (event == E::connectionDisconnected && at == 0) {
                device->setFaults({});
                at = device->received().size();
                printer->open();
            }
        }
    };
    const auto reopen = std::make_shared<Reopen>();
    reopen->device = device;
    printer->addDelgete(reopen);
    Clock::setScale(5.0);
    ASSERT_TRUE(printer->printWithImages(images, ZemSettings(), 1));
    ASSERT_TRUE(runUntil([&] { return reopen->at > 0; }));
    ASSERT_TRUE(runUntil([&] { return printer->connection() == Connection::connected; }));
    runFor(1s);
    Clock::setScale(clockScale);

    const Data received = device->received();
    const Data init = ZemCommand::getInitializationCommandData();
    ASSERT_GE(received.size(), reopen->at + init.size());
    EXPECT_TRUE(std::equal(init.begin(), init.end(),
                           received.begin() + static_cast<std::ptrdiff_t>(reopen->at)))
        << "the new connection begins with the initialisation batch";
    EXPECT_TRUE(device->firmware().empty()) << "no stray bytes outside a frame";
    EXPECT_THAT(device->violations(), IsEmpty());
}

// Bluetooth goes off in the middle of a job: the adapter lets its printer go, and the printer
// ends its job, its polling and its link there and then, as a lost link does. Bluetooth back
// on, the new printer object of the same peripheral prints a job long enough for several
// polling rounds, which nothing of the old object breaks into.
TEST_F(JobTest, BluetoothOffEndsTheForgottenPrinterSoTheNextObjectPrintsWhole) {
    sim::PrinterConfig config;
    config.pagePrintTime = 2s;
    const auto old = connectPrinter(config);
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(old->printWithImages(pictureImages(12), ZemSettings(), 1));
    ASSERT_TRUE(runUntil([&] { return jobs->count(E::printedPass) == 1; }, 60s));
    recorder->events.clear();
    console.clear();

    backend->setPoweredOn(false);
    ASSERT_TRUE(runUntil([&] { return recorder->count(ZemAdapterEvent::poweredOff) == 1; }));
    settle();
    EXPECT_THAT(recorder->events, ElementsAre(E::jobAborted, E::connectionDisconnected));
    EXPECT_EQ(old->connection(), Connection::disconnected);
    EXPECT_EQ(old->job(), nullptr);
    EXPECT_EQ(old->confirmationTimer(), nullptr);
    EXPECT_EQ(old->characteristic(), nullptr);
    EXPECT_EQ(console.count(connectionLine(Connection::connected, Connection::disconnecting)), 1u);

    old->cancel(); // not connected: nothing
    settle();
    EXPECT_EQ(console.count("cancelJob"), 0u);

    backend->setPoweredOn(true);
    ASSERT_TRUE(runUntil([&] { return !adapter->getPrinters().empty(); }));
    const auto fresh = adapter->getPrinters().front();
    ASSERT_NE(fresh, old);
    printers.push_back(fresh);
    const auto freshJobs = std::make_shared<JobRecorder>(device);
    fresh->addDelgete(freshJobs);
    fresh->open();
    ASSERT_TRUE(runUntil([&] { return fresh->connection() == Connection::connected; }));
    ASSERT_TRUE(runUntil([&] { return fresh->deviceStatus() == DeviceStatus::ready; }));
    runFor(1s);
    device->clearRecords();
    const auto images = pictureImages(40);
    ASSERT_TRUE(fresh->printWithImages(images, ZemSettings(), 1));
    ASSERT_TRUE(runUntilJobGone(fresh));
    EXPECT_THAT(freshJobs->jobEvents(), ::testing::ElementsAreArray(wholeJobEvents(40, 1)));
    ASSERT_EQ(device->jobs().size(), 1u);
    expectJobsAsSent(device->jobs(), sentPasses(images));
    EXPECT_THAT(device->violations(), IsEmpty());
    EXPECT_EQ(old->confirmationTimer(), nullptr) << "the old object polled nothing meanwhile";
}

// Offline and back online during a job: the poll that resumes goes out between passes, never
// inside one, and the job prints whole.
TEST_F(JobTest, PollResumedDuringAJobNeverBreaksIntoAPass) {
    sim::PrinterConfig config;
    config.pagePrintTime = 300ms;
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    const auto images = pictureImages(14);
    ASSERT_TRUE(printer->printWithImages(images, ZemSettings(), 1));
    ASSERT_TRUE(runUntil([&] { return jobs->count(E::printedPass) == 2; }, 60s));
    const auto inquiries = commandCount(device, "@PJL INQUIRE BATTERY");

    // A printer that reports offline while it prints still reports its pages. Back online
    // with a warning rather than printing, it is polled during the job.
    device->setOnline(false);
    ASSERT_TRUE(runUntil([&] { return !printer->online(); }));
    runFor(1s);
    device->setStatus({sim::statusWarning, "INK LOW", true});
    ASSERT_TRUE(runUntil([&] { return printer->online(); }));
    ASSERT_TRUE(
        runUntil([&] { return commandCount(device, "@PJL INQUIRE BATTERY") > inquiries; }, 30s));
    EXPECT_NE(printer->job(), nullptr) << "the poll came while the job was current";
    ASSERT_TRUE(runUntilJobGone(printer));

    EXPECT_THAT(jobs->jobEvents(), ::testing::ElementsAreArray(wholeJobEvents(14, 1)));
    expectJobsAsSent(device->jobs(), sentPasses(images));
    EXPECT_THAT(device->violations(), IsEmpty());
}

// The printer reports printing by itself from JOB START to JOB END. Meanwhile the kit leaves
// the auto-off and buzzer settings alone, follows the pages of a printer gone offline, and skips
// the polls that coming back online resumes; after the job it polls again.
TEST_F(JobTest, WhileThePrinterReportsPrintingTheKitHoldsBack) {
    sim::PrinterConfig config;
    config.pagePrintTime = 400ms;
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    const auto inquiries = commandCount(device, "@PJL INQUIRE BATTERY");
    const auto images = pictureImages(12);
    console.clear();
    ASSERT_TRUE(printer->printWithImages(images, ZemSettings(), 1));
    ASSERT_TRUE(runUntil([&] { return printer->deviceStatus() == DeviceStatus::printing; }));

    printer->changeAutoOffTime(AutoOffTime::tenMins);
    printer->changeBuzzer(true);
    device->setOnline(false);
    ASSERT_TRUE(runUntil([&] { return !printer->online(); }));
    const auto passesOffline = jobs->count(E::printedPass);
    ASSERT_TRUE(runUntil([&] { return jobs->count(E::printedPass) >= passesOffline + 2; }))
        << "PAGE reports while offline but printing release passes";
    device->setOnline(true);
    ASSERT_TRUE(runUntil([&] { return printer->online(); }));
    ASSERT_TRUE(runUntilJobGone(printer));
    const auto lines = console.lines();
    const auto ended = std::find(lines.begin(), lines.end(), "onJobEnd");
    ASSERT_NE(ended, lines.end());
    EXPECT_EQ(std::count(lines.begin(), ended, "confirmation"), 0)
        << "the poll resumed online found the printer printing";
    EXPECT_NE(std::find(ended, lines.end(), "onReceivePrintState:ready READY TRUE"), lines.end())
        << "ready is reported after the JOB END";
    EXPECT_EQ(printer->deviceStatus(), DeviceStatus::ready);
    EXPECT_TRUE(
        runUntil([&] { return commandCount(device, "@PJL INQUIRE BATTERY") > inquiries; }, 5s))
        << "polled after the job";

    for (const char* line : {"@PJL SET BITSW5 = 20", "@PJL SET BITSW1 = 0"}) {
        EXPECT_EQ(commandCount(device, line), 0u) << line;
    }
    EXPECT_THAT(jobs->jobEvents(), ::testing::ElementsAreArray(wholeJobEvents(12, 1)));
    expectJobsAsSent(device->jobs(), sentPasses(images));
    EXPECT_THAT(device->violations(), IsEmpty());
}

// Two printers print at once; the conversions of their job queues take turns, and both jobs
// arrive whole and exact.
TEST_F(JobTest, TwoPrintersPrintAtOnce) {
    sim::PrinterConfig config;
    config.pagePrintTime = 300ms;
    config.name = "Quelt Printer A";
    const auto deviceA = addPrinter(config);
    config.name = "Quelt Printer B";
    const auto deviceB = addPrinter(config);
    makeAdapter();
    ASSERT_TRUE(runUntil([&] { return adapter->getPrinters().size() == 2; }));
    auto registered = adapter->getPrinters();
    std::sort(registered.begin(), registered.end(),
              [](const auto& a, const auto& b) { return a->name() < b->name(); });
    const auto a = registered[0];
    const auto b = registered[1];
    printers = registered;
    a->open();
    b->open();
    ASSERT_TRUE(runUntil([&] {
        return a->connection() == Connection::connected &&
               b->connection() == Connection::connected && a->serialNumber() != "?" &&
               b->serialNumber() != "?";
    }));
    runFor(1s);
    const auto recorderA = std::make_shared<JobRecorder>(deviceA);
    const auto recorderB = std::make_shared<JobRecorder>(deviceB);
    a->addDelgete(recorderA);
    b->addDelgete(recorderB);

    const auto imagesA = pictureImages(10, ImageType::GRAPHIC);
    const auto imagesB = pictureImages(9, ImageType::GRAPHIC_LINE);
    ASSERT_TRUE(a->printWithImages(imagesA, ZemSettings(), 2));
    ASSERT_TRUE(b->printWithImages(imagesB, ZemSettings(), 2));
    bool overlapped = false;
    ASSERT_TRUE(runUntil(
        [&] {
            overlapped =
                overlapped || (recorderA->count(E::printedPass) > 0 &&
                               recorderB->count(E::printedPass) > 0 && a->job() && b->job());
            return !a->job() && !b->job();
        },
        600s));
    settle();

    EXPECT_TRUE(overlapped) << "both jobs were printing at the same time";
    EXPECT_THAT(recorderA->jobEvents(), ::testing::ElementsAreArray(wholeJobEvents(10, 2)));
    EXPECT_THAT(recorderB->jobEvents(), ::testing::ElementsAreArray(wholeJobEvents(9, 2)));
    ASSERT_EQ(deviceA->jobs().size(), 2u);
    ASSERT_EQ(deviceB->jobs().size(), 2u);
    expectJobsAsSent(deviceA->jobs(), sentPasses(imagesA));
    expectJobsAsSent(deviceB->jobs(), sentPasses(imagesB));
    EXPECT_THAT(deviceA->violations(), IsEmpty());
    EXPECT_THAT(deviceB->violations(), IsEmpty());
}

struct FailingPass {
    const char* name;
    std::size_t images;
    std::int64_t copies;
    int failingCall; // the conversion that fails (1 = the first pass of copy 1)
    std::size_t jobsReceived;
    std::size_t lastJobPages; // pages of the last printer job the printer had
    bool lastJobAborted;      // false: the failure came before the next copy opened a job
};

class FailedPass : public JobTest, public ::testing::WithParamInterface<FailingPass> {};

// A pass that cannot be assembled ends the job as a cancel does: the printer never keeps a job
// it was not given whole, and the host hears jobAborted.
TEST_P(FailedPass, EndsTheJobAsACancelDoes) {
    const auto& c = GetParam();
    sim::PrinterConfig config;
    config.pagePrintTime = 200ms;
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    const auto inquiries = commandCount(device, "@PJL INQUIRE BATTERY");
    const auto converter = std::make_shared<FailingConverter>(std::vector<int>{c.failingCall});
    ConverterScope scope(converter);

    ASSERT_TRUE(printer->printWithImages(pictureImages(c.images), ZemSettings(), c.copies));
    ASSERT_TRUE(runUntilJobGone(printer, 300s));
    ASSERT_TRUE(
        runUntil([&] { return commandCount(device, "@PJL INQUIRE BATTERY") > inquiries; }, 10s));
    runFor(3s);

    EXPECT_EQ(converter->calls(), c.failingCall) << "no pass assembled after the failure";
    const auto events = jobs->jobEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), E::jobAborted);
    EXPECT_EQ(std::count(events.begin(), events.end(), E::jobEnded), 0);
    EXPECT_EQ(console.countStartingWith("pass "), 1u);
    const auto received = device->jobs();
    ASSERT_EQ(received.size(), c.jobsReceived);
    if (!received.empty()) {
        EXPECT_EQ(received.back().aborted, c.lastJobAborted);
        EXPECT_EQ(received.back().pages.size(), c.lastJobPages);
    }
    const auto tail = resetTail();
    ASSERT_TRUE(tail.found);
    EXPECT_TRUE(tail.endOfJobBefore);
    EXPECT_TRUE(onlyInquiryBatches(tail.after));
    EXPECT_THAT(device->violations(), IsEmpty());
    EXPECT_TRUE(printer->printWithImages(pictureImages(1), ZemSettings(), 1)) << "free again";
}

INSTANTIATE_TEST_SUITE_P(Passes, FailedPass,
                         ::testing::Values(FailingPass{"FirstOfTheJob", 4, 1, 1, 0, 0, false},
                                           FailingPass{"AmongTheFirstPasses", 12, 1, 5, 1, 4, true},
                                           FailingPass{"ReleasedByAPage", 12, 1, 10, 1, 9, true},
                                           FailingPass{"LastOfTheCopy", 3, 1, 3, 1, 2, true},
                                           FailingPass{"FirstOfTheSecondCopy", 3, 2, 4, 1, 3,
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The simulated printer loses what was half received with the link, and reads the next
// connection from a clean state.
TEST(SimLinkLoss, EndsTheOpenJobAndForgetsHalfReadUnits) {
    const auto piece =
        PJLConvertWrapper::sharedManager().convertWithData(Data(64 * 40, 0xFF), 64, 40, 1, 0x56, 1);
    ASSERT_TRUE(piece);
    sim::JobStreamReader reader;
    const auto id = std::this_thread::get_id();
    reader.feed(piece->data(), piece->size() / 2, id);
    ASSERT_EQ(reader.jobs().size(), 1u);
    const auto lost = reader.linkLost();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].kind, sim::ReaderEvent::Kind::jobAborted);
    EXPECT_TRUE(reader.jobs()[0].aborted);

    // A command frame, then the whole job again: both read as if nothing had come before.
    const auto command = ZemCommand::getCancelCommandData();
    reader.feed(command, id);
    reader.feed(*piece, id);
    EXPECT_THAT(reader.violations(), IsEmpty());
    EXPECT_THAT(reader.commands(), ElementsAre("@PJL JOBRESET MODE=1"));
    ASSERT_EQ(reader.jobs().size(), 2u);
    EXPECT_TRUE(reader.jobs()[1].complete);
    EXPECT_TRUE(reader.linkLost().empty()) << "no job open";
}

} // namespace
} // namespace zem::testing
