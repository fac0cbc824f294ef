/*
 * Sends images as one print job, waits on the main queue until a delegate flags the outcome, and
 * judges the pages that came back. The caller runs printAndWait first, then fetches the received
 * jobs and hands them to checkPages. That turns each rebuilt page into a PNG through paperOf and a
 * count of mismatches through wrongDots. Printing and checking share no state.
 */
#include "demo_pages.hpp"

#include <opencv2/imgcodecs.hpp>

namespace zem::demo {
namespace {

// Follows the job's end.
class JobWatch : public ZemPrinterDelegate {
public:
    void onPrinterEvent(const std::shared_ptr<ZemPrinter>&, ZemPrinterEvent event) override {
        switch (event) {
        case ZemPrinterEvent::jobEnded:
            ended = true;
            return;
        case ZemPrinterEvent::jobCanceled:
        case ZemPrinterEvent::jobAborted:
        case ZemPrinterEvent::connectionFailed:
        case ZemPrinterEvent::connectionDisconnected:
            failed = true;
            return;
        default:
            return;
        }
    }
    bool ended = false;
    bool failed = false;
};

} // namespace

JobEnd printAndWait(const std::shared_ptr<ZemPrinter>& printer, const Images& images,
                    const ZemSettings& settings, Clock::duration timeout) {
    const auto watch = std::make_shared<JobWatch>();
    // Registered before the job is sent, so an event raised during the print call is not missed.
    printer->addDelgete(watch);
    if (!printer->printWithImages(images, settings, 1)) {
        printer->removeDelegate(watch);
        return JobEnd::refused;
    }
    MainQueue::runUntil([&] { return watch->ended || watch->failed; }, timeout);
    printer->removeDelegate(watch);
    // A timeout leaves both flags false and so gives notEnded; if both got set, ended wins.
    return watch->ended ? JobEnd::ended : JobEnd::notEnded;
}

cv::Mat paperOf(const sim::PageDots& page, int border) {
    cv::Mat paper(static_cast<int>(page.height) + 2 * border,
                  static_cast<int>(page.width) + 2 * border, CV_8UC1, cv::Scalar(255));
    for (std::uint32_t y = 0; y < page.height; ++y) {
        // Skips the border rows and columns, which keep the white fill: a border of 80 puts dot
        // (0, 0) at pixel (80, 80).
        auto* row = paper.ptr<std::uint8_t>(static_cast<int>(y) + border) + border;
        const std::uint8_t* dots = page.dots.data() + std::size_t{y} * page.width;
        for (std::uint32_t x = 0; x < page.width; ++x) {
            row[x] = dots[x] ? 0 : 255;
        }
    }
    return paper;
}

std::size_t wrongDots(const sim::PageDots& page, const ZemImage& image) {
    const auto sent = image.getPrintData().value_or(Data{});
    const auto width = static_cast<std::uint32_t>(image.width());
    const auto height = static_cast<std::uint32_t>(image.height());
    // The page may be wider than the image but not narrower, and the bitmap must hold one byte per
    // dot, or the loops below would read past its end.
    if (page.height != height || page.width < width || sent.size() != std::size_t{width} * height) {
        // The extra one keeps the result above zero even for a page without dots.
        return std::size_t{page.width} * page.height + 1;
    }
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = page.dots.data() + std::size_t{y} * page.width;
        const std::uint8_t* want = sent.data() + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < page.width; ++x) {
            // For an image 100 wide on a page 128 wide, columns 100 to 127 are compared with 0 and
            // the bitmap is not read there.
            wrong += row[x] != (x < width ? want[x] : 0);
        }
    }
    return wrong;
}

bool oneJobOf(const std::vector<sim::ReceivedJob>& jobs, std::size_t pages) {
    return jobs.size() == 1 && jobs[0].complete && jobs[0].pages.size() == pages;
}

bool checkPages(const std::vector<sim::ReceivedJob>& jobs, const Images& images,
                const std::filesystem::path& folder, const Say& say, const PageCheck& check) {
    bool same = oneJobOf(jobs, images.size());
    // A wrong page count has already failed the check, yet the pages both sides have are still
    // compared and reported.
    for (std::size_t i = 0; jobs.size() == 1 && i < jobs[0].pages.size() && i < images.size();
         ++i) {
        const std::string name = check.fileName(i);
        std::string why;
        const auto page = sim::rebuildPage(jobs[0].pages[i], &why);
        if (!page) {
            say((check.pageName ? check.pageName(i) : name) + " cannot be rebuilt: " + why);
            same = false;
            continue;
        }
        cv::imwrite((folder / name).string(), paperOf(*page, 0));
        const auto wrong = wrongDots(*page, *images[i]);
        std::string line = name + ": " + std::to_string(page->width) + " x " +
                           std::to_string(page->height) + " dots, " +
                           (wrong == 0 ? std::string("equal to the bitmap sent")
                                       : std::to_string(wrong) + " dots differ");
        // Runs before the line is said, so its additions show, and also for a page whose dots
        // differ.
        const bool passed = !check.more || check.more(i, *page, line);
        say(line);
        same = same && wrong == 0 && passed;
    }
    return same;
}

} // namespace zem::demo
