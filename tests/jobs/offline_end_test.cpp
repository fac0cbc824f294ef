// A job that ends while the printer is offline: whichever of its JOB END and its status report
// comes first, the job ends, and the printer takes the next one once it is back online.
#include "job_fixture.hpp"

#include <chrono>
#include <string>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

struct EndOrder {
    const char* name;
    bool statusBeforeJobEnd;
};

class OfflineEnd : public JobTest, public ::testing::WithParamInterface<EndOrder> {};

TEST_P(OfflineEnd, EndsTheJobAndTheNextJobIsTaken) {
    sim::PrinterConfig config;
    config.pagePrintTime = 400ms;
    const auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    sim::Faults faults;
    faults.statusBeforeJobEnd = GetParam().statusBeforeJobEnd;
    device->setFaults(faults);
    ASSERT_TRUE(printer->printWithImages(pictureImages(1), ZemSettings(), 1));
    ASSERT_TRUE(runUntil([&] { return printer->deviceStatus() == DeviceStatus::printing; }));
    device->setOnline(false);
    ASSERT_TRUE(runUntil([&] { return !printer->online(); }));
    jobs->snapshots.clear();

    ASSERT_TRUE(runUntilJobGone(printer, 60s)) << "the job stayed current";
    EXPECT_THAT(jobs->jobEvents(), ElementsAre(E::printedPass, E::printedPage, E::jobEnded));
    EXPECT_EQ(printer->deviceStatus(), DeviceStatus::ready);

    device->setOnline(true);
    ASSERT_TRUE(runUntil([&] { return printer->online(); }));
    EXPECT_TRUE(printer->printWithImages(pictureImages(1), ZemSettings(), 1));
}

INSTANTIATE_TEST_SUITE_P(Orders, OfflineEnd,
                         ::testing::Values(EndOrder{"JobEndWhilePrinting", false},
                                           EndOrder{"StatusFirst", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zem::testing
