// Whole print jobs against the simulated printer: passes, pages, copies, progress, pacing and
// polling, and the dots the printer put down.
#include "job_fixture.hpp"

#include "zemkit/config.hpp"

#include <algorithm>
#include <chrono>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

struct Story {
    const char* name;
    std::size_t images;
    std::int64_t copies;
    std::size_t printed; // copies the printer prints
};

class PrintStory : public JobTest, public ::testing::WithParamInterface<Story> {};

// The host prints; the printer gets every copy as a printer job of its own, whole and dot for
// dot as sent, never more than maxPass passes ahead of the pages it has printed. Polling stops
// for the job and comes back after it.
TEST_P(PrintStory, PrintsEveryCopyWholeAndInStep) {
    const auto& story = GetParam();
    sim::PrinterConfig config;
    config.pagePrintTime = 2s; // slower than a pass is written, so the kit runs ahead
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    const auto images = pictureImages(story.images);
    const auto sent = sentPasses(images);
    const ZemSettings settings;
    const auto firstPass =
        ZemCommand::getPrintCommandData(*images[0], settings, false, images.size() > 1).size();
    ASSERT_GT(firstPass, 0u);
    const auto inquiriesBefore = commandCount(device, "@PJL INQUIRE BATTERY");
    console.clear();

    ASSERT_TRUE(printer->printWithImages(images, settings, story.copies));
    EXPECT_NE(printer->job(), nullptr);
    EXPECT_FALSE(printer->printWithImages(images, settings, 1)) << "a job is current";

    // The printer's lead: pages received less PAGE reports sent (read in that order, so that
    // the reading can only understate it).
    std::size_t lead = 0;
    auto last = Clock::now();
    const bool gone = runUntil(
        [&] {
            if (Clock::now() - last >= 50ms) {
                last = Clock::now();
                const auto received = pagesReceived(*device);
                const auto reported = pagesReported(*device);
                lead = std::max(lead, received > reported ? received - reported : 0);
            }
            return printer->job() == nullptr;
        },
        900s);
    ASSERT_TRUE(gone);
    settle();

    EXPECT_THAT(jobs->jobEvents(), ElementsAreArray(wholeJobEvents(story.images, story.printed)));
    const auto received = device->jobs();
    EXPECT_EQ(received.size(), story.printed);
    expectJobsAsSent(received, sent);
    EXPECT_THAT(device->violations(), ::testing::IsEmpty());
    EXPECT_LE(lead, static_cast<std::size_t>(maxPass));

    // Progress: the first pass of each copy, chunk by chunk, ending at its size.
    const std::size_t chunks = (firstPass + windowSize - 1) / windowSize;
    EXPECT_EQ(jobs->count(E::sendingProgressChanged), chunks * story.printed);
    bool inFirstPass = true;
    const Snapshot* lastProgress = nullptr;
    for (const auto& s : jobs->snapshots) {
        if (s.event == E::sendingProgressChanged) {
            EXPECT_TRUE(inFirstPass) << "progress after the copy's first PAGE report";
            lastProgress = &s;
        } else if (s.event == E::printedPass) {
            inFirstPass = false;
        } else if (s.event == E::printedPage) {
            ASSERT_NE(lastProgress, nullptr);
            EXPECT_EQ(lastProgress->totalData, static_cast<std::int64_t>(firstPass));
            EXPECT_EQ(lastProgress->sendedData, static_cast<std::int64_t>(firstPass));
            lastProgress = nullptr;
            inFirstPass = true;
        }
    }
    // Counters as the host reads them: at a copy's JOB END the copy is counted and the next
    // starts from its first pass (the last copy's JOB END finds the job already dropped).
    std::int64_t finished = 0;
    for (const auto& s : jobs->snapshots) {
        if (s.event == E::printedPage && ++finished < static_cast<std::int64_t>(story.printed)) {
            EXPECT_EQ(s.number, finished);
            EXPECT_LE(s.passNumber, 1) << "the next copy's passes start from 0";
        }
    }
    EXPECT_EQ(finished, static_cast<std::int64_t>(story.printed));

    // No poll from the job's acceptance to its last JOB END; polling again after it.
    const auto lines = console.lines();
    const auto accepted = std::find(lines.begin(), lines.end(), "executeJob");
    const auto ended = std::find(lines.rbegin(), lines.rend(), "onJobEnd").base();
    ASSERT_NE(accepted, lines.end());
    EXPECT_EQ(std::count(accepted, ended, "confirmation"), 0);
    const auto lastPass = std::find_if(jobs->snapshots.rbegin(), jobs->snapshots.rend(),
                                       [](const Snapshot& s) { return s.event == E::printedPass; });
    ASSERT_NE(lastPass, jobs->snapshots.rend());
    EXPECT_EQ(lastPass->inquiries, inquiriesBefore) << "no inquiry reached the printer";
    EXPECT_TRUE(runUntil(
        [&] { return commandCount(device, "@PJL INQUIRE BATTERY") > inquiriesBefore; }, 5s));
    EXPECT_TRUE(printer->printWithImages(pictureImages(1), settings, 1)) << "free for the next";
}

INSTANTIATE_TEST_SUITE_P(Jobs, PrintStory,
                         ::testing::Values(Story{"TwentyPicturesThreeCopies", 20, 3, 3},
                                           Story{"OnePassBothEnds", 1, 1, 1},
                                           Story{"TwoPassesOpeningAndClosing", 2, 1, 1},
                                           Story{"EightPassesAllAtOnce", 8, 2, 2},
                                           Story{"NoCopiesPrintsOnce", 3, 0, 1},
                                           Story{"NegativeCopiesPrintsOnce", 2, -4, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first maxPass passes go out back to back; the next waits for the printer's first PAGE
// report, and then only one more goes.
TEST_F(JobTest, RunsMaxPassPassesAheadAndWaitsForAPage) {
    sim::PrinterConfig config;
    config.pagePrintTime = 200s; // far longer than writing the first passes takes
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    ASSERT_TRUE(printer->printWithImages(pictureImages(12), ZemSettings(), 1));
    const auto ahead = static_cast<std::size_t>(maxPass);
    ASSERT_TRUE(runUntil([&] { return pagesReceived(*device) == ahead; }, 150s));
    runFor(30s);
    EXPECT_EQ(pagesReceived(*device), ahead) << "no pass before a PAGE report";
    EXPECT_EQ(pagesReported(*device), 0u);

    ASSERT_TRUE(runUntil([&] { return jobs->count(E::printedPass) == 1; }, 300s));
    ASSERT_TRUE(runUntil([&] { return pagesReceived(*device) == ahead + 1; }, 60s));
    runFor(30s);
    EXPECT_EQ(pagesReceived(*device), ahead + 1) << "one pass per PAGE report";
    printer->cancel();
    ASSERT_TRUE(runUntilJobGone(printer));
}

// A picture (K4 bands) and a line drawing (MMR bands) in one copy, both put down exactly.
TEST_F(JobTest, MixedKindsArriveExactly) {
    const auto printer = connectPrinter();
    ASSERT_NE(printer, nullptr);
    const Images images = {pictureImage(150, 320, 3, ImageType::GRAPHIC),
                           pictureImage(130, 300, 4, ImageType::GRAPHIC_LINE),
                           pictureImage(70, 320, 5, ImageType::GRAPHIC)};
    ASSERT_EQ(images[0]->getCompression(), 1);
    ASSERT_EQ(images[1]->getCompression(), 6);
    ASSERT_TRUE(printer->printWithImages(images, ZemSettings(), 1));
    ASSERT_TRUE(runUntilJobGone(printer));
    EXPECT_THAT(jobs->jobEvents(), ElementsAreArray(wholeJobEvents(3, 1)));
    const auto received = device->jobs();
    ASSERT_EQ(received.size(), 1u);
    expectJobsAsSent(received, sentPasses(images));
    EXPECT_THAT(device->violations(), ::testing::IsEmpty());
}

// A job prints with its own copy of the settings it was given: every pass of every copy
// carries their data mode, also when the host changes its settings before the passes are built.
TEST_F(JobTest, EveryPassCarriesTheSettingsTheJobWasGiven) {
    sim::PrinterConfig config;
    config.pagePrintTime = 300ms;
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    ZemSettings settings(Position::center, Direction::zigzag, Pass::multi, Theta::enable,
                         StartPosition::rightTop);
    const auto given = static_cast<std::uint32_t>(settings.getDataMode());
    for (int i = 0; i < 5; ++i) {
        printer->changeName("Quelt Printer " + std::to_string(i)); // passes built after these
    }
    ASSERT_TRUE(printer->printWithImages(pictureImages(3), settings, 2));
    settings = ZemSettings();
    ASSERT_NE(static_cast<std::uint32_t>(settings.getDataMode()), given);
    ASSERT_TRUE(runUntilJobGone(printer));

    const auto received = device->jobs();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& job : received) {
        ASSERT_EQ(job.pages.size(), 3u);
        for (const auto& page : job.pages) {
            EXPECT_EQ(page.printMode, given);
        }
    }
}

// Requests that cannot print are refused without an event and without a byte written.
TEST_F(JobTest, RefusedRequestsWriteNothing) {
    const auto printer = connectPrinter();
    ASSERT_NE(printer, nullptr);
    const auto bytes = device->received().size();
    recorder->events.clear();

    EXPECT_FALSE(printer->printWithImages({}, ZemSettings(), 1)) << "no images";
    EXPECT_FALSE(printer->printWithImages({pictureImage(40, 40, 1), nullptr}, ZemSettings(), 1))
        << "a null image";
    const auto other = std::make_shared<Job>(nullptr, pictureImages(1), ZemSettings(), 1);
    EXPECT_FALSE(printer->executeJob(other)) << "a job of no printer";
    EXPECT_EQ(printer->job(), nullptr);

    device->setStatus(sim::statusPrinting, "PRINTING");
    ASSERT_TRUE(runUntil([&] { return printer->deviceStatus() == DeviceStatus::printing; }));
    EXPECT_FALSE(printer->printWithImages(pictureImages(1), ZemSettings(), 1)) << "printing";
    device->setStatus(sim::statusOperator, "COVER OPEN");
    ASSERT_TRUE(runUntil([&] { return !printer->enable(); }));
    EXPECT_FALSE(printer->printWithImages(pictureImages(1), ZemSettings(), 1)) << "not enabled";
    device->setStatus(sim::statusReady, "READY");
    device->setOnline(false);
    ASSERT_TRUE(runUntil([&] { return !printer->online(); }));
    EXPECT_FALSE(printer->printWithImages(pictureImages(1), ZemSettings(), 1)) << "offline";
    runFor(1s);

    EXPECT_EQ(printer->job(), nullptr);
    EXPECT_EQ(jobs->jobEvents().size(), 0u);
    EXPECT_TRUE(device->jobs().empty());
    const Data received = device->received();
    const Data after(received.begin() + static_cast<std::ptrdiff_t>(bytes), received.end());
    EXPECT_TRUE(after.empty() || onlyInquiryBatches(after)) << "only polls were written";
}

// A host that starts its next job as soon as it hears of a finished copy: while the last
// copy's printedPage is delivered the job is still current (so the request is refused), and
// once jobEnded is delivered the next job is taken, its events all after the first job's.
TEST_F(JobTest, TheNextJobCannotStartBeforeTheLastJobsEventsAreOut) {
    struct Eager : ZemPrinterDelegate {
        void onPrinterEvent(const std::shared_ptr<ZemPrinter>& printer, E event) override {
            events.push_back(event);
            if ((event == E::printedPage || event == E::jobEnded) && tries.size() < 2) {
                const bool current = printer->job() != nullptr;
                const bool accepted = printer->printWithImages(next, ZemSettings(), 1);
                tries.push_back({event, current, accepted});
            }
        }
        struct Try {
            E event;
            bool current;
            bool accepted;
        };
        Images next;
        std::vector<E> events;
        std::vector<Try> tries;
    };
    const auto printer = connectPrinter();
    ASSERT_NE(printer, nullptr);
    const auto eager = std::make_shared<Eager>();
    eager->next = pictureImages(1);
    printer->addDelgete(eager);
    ASSERT_TRUE(printer->printWithImages(pictureImages(2), ZemSettings(), 1));
    ASSERT_TRUE(runUntil([&] { return !eager->tries.empty() && eager->tries.back().accepted; }));
    ASSERT_EQ(eager->tries.size(), 2u);
    EXPECT_EQ(eager->tries[0].event, E::printedPage);
    EXPECT_TRUE(eager->tries[0].current) << "the job is current while its printedPage is out";
    EXPECT_FALSE(eager->tries[0].accepted);
    EXPECT_EQ(eager->tries[1].event, E::jobEnded);
    EXPECT_FALSE(eager->tries[1].current);
    ASSERT_TRUE(runUntilJobGone(printer));
    std::vector<E> jobEvents;
    std::copy_if(eager->events.begin(), eager->events.end(), std::back_inserter(jobEvents),
                 [](E e) { return e != E::sendingProgressChanged && e != E::statusChanged; });
    EXPECT_THAT(jobEvents, ElementsAreArray({E::jobStarted, E::printedPass, E::printedPass,
                                             E::printedPage, E::jobEnded, E::jobStarted,
                                             E::printedPass, E::printedPage, E::jobEnded}));
    ASSERT_EQ(device->jobs().size(), 2u);
    EXPECT_THAT(device->violations(), ::testing::IsEmpty());
}

} // namespace
} // namespace zem::testing
