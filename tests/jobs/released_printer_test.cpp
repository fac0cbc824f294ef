// A printer that the host and the adapter let go of while connected goes away: its link is
// closed and nothing polls or prints any more, whether it was idle or printing.
#include "job_fixture.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;

struct Release {
    const char* name;
    bool withJob;
};

class ReleasedPrinter : public JobTest, public ::testing::WithParamInterface<Release> {};

TEST_P(ReleasedPrinter, ClosesItsLinkAndGoesAway) {
    sim::PrinterConfig config;
    config.pagePrintTime = 2s;
    auto printer = connectPrinter(config);
    ASSERT_NE(printer, nullptr);
    ASSERT_NE(printer->confirmationTimer(), nullptr);
    if (GetParam().withJob) {
        ASSERT_TRUE(printer->printWithImages(pictureImages(12), ZemSettings(), 1));
        ASSERT_TRUE(runUntil([&] { return jobs->count(E::printedPass) == 1; }, 60s));
    }
    const std::weak_ptr<ZemPrinter> watch = printer;
    printer.reset();
    printers.clear();
    adapter.reset();

    ASSERT_TRUE(runUntil([&] { return watch.expired(); }));
    EXPECT_TRUE(runUntil([&] { return !device->isConnected(); }));
    const auto polls = commandCount(device, "@PJL INQUIRE BATTERY");
    const auto received = device->received().size();
    runFor(130s);
    EXPECT_EQ(commandCount(device, "@PJL INQUIRE BATTERY"), polls);
    EXPECT_EQ(device->received().size(), received);
}

INSTANTIATE_TEST_SUITE_P(States, ReleasedPrinter,
                         ::testing::Values(Release{"Idle", false}, Release{"Printing", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zem::testing
