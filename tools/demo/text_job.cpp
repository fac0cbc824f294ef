#include "text_job.hpp"

#include "page_dots.hpp"

#include "zemkit/dispatch.hpp"
#include "zemkit/image.hpp"
#include "zemkit/settings.hpp"
#include "zemkit/text.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <vector>

namespace zem::demo {
namespace {

using namespace std::chrono_literals;

// The texts as a host would hand them over, in the platform's system font of 24 points.
const std::string horizontalText = "ZemKit prints labels. ゼムキットでラベルを印刷します。";
const std::string verticalText = "縦書きの見出し ゼムキット";
constexpr double fontSize = 24;
constexpr double pageWidth = 48;  // millimetres
constexpr double pageHeight = 60; // millimetres

struct Passes {
    std::vector<std::shared_ptr<ZemImage>> images;
    bool last = false;
};

// Runs the main queue until the pass with progress 1 has come.
bool cut(const std::function<void(ZemImage::TextCompletion)>& generate, Passes& passes) {
    generate([&passes](std::shared_ptr<ZemImage> image, float progress) {
        passes.images.push_back(std::move(image));
        passes.last = passes.last || progress >= 1.0f;
    });
    return MainQueue::runUntil([&] { return passes.last; }, 30s);
}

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

// Dots of the rebuilt page that differ from the bitmap sent; the frame's padding to whole
// 32-dot units must stay white.
std::size_t wrongDots(const sim::PageDots& page, const ZemImage& image) {
    const auto sent = image.getPrintData().value_or(Data{});
    const auto width = static_cast<std::uint32_t>(image.width());
    const auto height = static_cast<std::uint32_t>(image.height());
    if (page.height != height || page.width < width || sent.size() != std::size_t{width} * height) {
        return std::size_t{page.width} * page.height + 1;
    }
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = page.dots.data() + std::size_t{y} * page.width;
        const std::uint8_t* want = sent.data() + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < page.width; ++x) {
            wrong += row[x] != (x < width ? want[x] : 0);
        }
    }
    return wrong;
}

bool writePage(const std::filesystem::path& path, const sim::PageDots& page) {
    cv::Mat picture(static_cast<int>(page.height), static_cast<int>(page.width), CV_8UC1);
    for (std::uint32_t y = 0; y < page.height; ++y) {
        auto* row = picture.ptr<std::uint8_t>(static_cast<int>(y));
        const std::uint8_t* dots = page.dots.data() + std::size_t{y} * page.width;
        for (std::uint32_t x = 0; x < page.width; ++x) {
            row[x] = dots[x] ? 0 : 255;
        }
    }
    return cv::imwrite(path.string(), picture);
}

} // namespace

bool printTextPages(const std::shared_ptr<ZemPrinter>& printer,
                    const std::shared_ptr<sim::SimPrinter>& device,
                    const std::filesystem::path& folder,
                    const std::function<void(const std::string&)>& say) {
    TextAttributes attributes;
    attributes.font = Font::systemFont(fontSize);
    Passes across;
    Passes down;
    const bool laidOut =
        cut(
            [&](ZemImage::TextCompletion completion) {
                ZemImage::generateTextImageWithText(AttributedString(horizontalText, attributes),
                                                    pageWidth, std::move(completion));
            },
            across) &&
        cut(
            [&](ZemImage::TextCompletion completion) {
                ZemImage::generateVerticalTextImageWithText(
                    AttributedString(verticalText, attributes), pageHeight,
                    TextAlignment::HORIZONTALCENTER, std::move(completion));
            },
            down);
    if (!laidOut) {
        say("the text passes did not all arrive");
        return false;
    }
    say("text: \"" + horizontalText + "\" across a " + std::to_string(int(pageWidth)) +
        " mm page in " + std::to_string(across.images.size()) + " passes, \"" + verticalText +
        "\" down a " + std::to_string(int(pageHeight)) + " mm page in " +
        std::to_string(down.images.size()) + " passes");

    std::vector<std::shared_ptr<ZemImage>> images = across.images;
    images.insert(images.end(), down.images.begin(), down.images.end());
    const auto watch = std::make_shared<JobWatch>();
    printer->addDelgete(watch);
    device->clearRecords();
    if (!printer->printWithImages(images, ZemSettings(), 1)) {
        say("the printer refused the text job");
        return false;
    }
    MainQueue::runUntil([&] { return watch->ended || watch->failed; }, 120s);
    printer->removeDelegate(watch);
    if (!watch->ended) {
        say("the text job did not end");
        return false;
    }

    const auto jobs = device->jobs();
    bool same = jobs.size() == 1 && jobs[0].complete && jobs[0].pages.size() == images.size();
    for (std::size_t i = 0; jobs.size() == 1 && i < jobs[0].pages.size() && i < images.size();
         ++i) {
        const bool horizontal = i < across.images.size();
        const std::size_t number = horizontal ? i + 1 : i + 1 - across.images.size();
        const std::string name = std::string(horizontal ? "text-across-" : "text-down-") +
                                 std::to_string(number) + ".png";
        std::string why;
        const auto page = sim::rebuildPage(jobs[0].pages[i], &why);
        if (!page) {
            say(name + " cannot be rebuilt: " + why);
            same = false;
            continue;
        }
        writePage(folder / name, *page);
        const auto wrong = wrongDots(*page, *images[i]);
        say(name + ": " + std::to_string(page->width) + " x " + std::to_string(page->height) +
            " dots, " +
            (wrong == 0 ? std::string("equal to the bitmap sent")
                        : std::to_string(wrong) + " dots differ"));
        same = same && wrong == 0;
    }
    if (!same) {
        say("the text pages differ from what was sent");
    }
    return same;
}

} // namespace zem::demo
