// Firmware and print jobs share the printer's one stream: firmware is refused while a job is
// current, and taken whole once the job has ended.
#include "job_fixture.hpp"

#include <chrono>

namespace zem::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

TEST_F(JobTest, FirmwareIsRefusedDuringAJobAndTakenAfterIt) {
    const auto printer = connectPrinter();
    ASSERT_NE(printer, nullptr);
    const auto images = pictureImages(20);
    ASSERT_TRUE(printer->printWithImages(images, ZemSettings(), 1));
    ASSERT_TRUE(runUntil([&] { return jobs->count(E::printedPass) == 1; }, 60s));
    console.clear();

    const Data firmware(400, 0x5A);
    EXPECT_FALSE(printer->updateFirmware(firmware));
    EXPECT_EQ(console.count("updateFirmware: refused while a print job is current"), 1u);
    ASSERT_TRUE(runUntilJobGone(printer));
    EXPECT_THAT(jobs->jobEvents(), ::testing::ElementsAreArray(wholeJobEvents(20, 1)));
    expectJobsAsSent(device->jobs(), sentPasses(images));
    EXPECT_TRUE(device->firmware().empty());

    ASSERT_TRUE(printer->updateFirmware(firmware));
    ASSERT_TRUE(runUntil([&] { return device->firmware().size() == firmware.size(); }));
    EXPECT_EQ(device->firmware(), firmware);
    EXPECT_THAT(device->violations(), IsEmpty());
}

} // namespace
} // namespace zem::testing
