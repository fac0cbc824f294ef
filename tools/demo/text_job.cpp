/*
 * Lays out one text across a page and one down it, gathers the images each layout delivers, and
 * prints them all as a single job. Each layout passes its images to a callback while the main
 * queue runs, and the second starts only if the first reached its last pass. The device's records
 * are cleared before printing and read again by the page check after it. A layout, job or check
 * that fails is reported through say and makes the result false.
 */
#include "text_job.hpp"

#include "demo_pages.hpp"

#include "zemkit/dispatch.hpp"
#include "zemkit/image.hpp"
#include "zemkit/settings.hpp"
#include "zemkit/text.hpp"

#include <chrono>
#include <vector>

namespace zem::demo {
namespace {

using namespace std::chrono_literals;

// The texts as a host would hand them over, in the platform's system font of 24 points.
const std::string horizontalText = "ZemKit prints labels. ゼムキットでラベルを印刷します。";
const std::string verticalText = "2026年1月2日 縦書きの見出し ゼムキット";
constexpr double fontSize = 24;
constexpr double pageWidth = 48;  // millimetres
constexpr double pageHeight = 60; // millimetres

// The images of one text in order of arrival; their count and order later decide the file names.
struct Passes {
    std::vector<std::shared_ptr<ZemImage>> images;
    bool last = false;
};

// Runs the main queue until the pass with progress 1 has come.
bool cut(const std::function<void(ZemImage::TextCompletion)>& generate, Passes& passes) {
    generate([&passes](std::shared_ptr<ZemImage> image, float progress) {
        passes.images.push_back(std::move(image));
        // Once set, the flag stays set, even if a pass with lower progress follows.
        passes.last = passes.last || progress >= 1.0f;
    });
    return MainQueue::runUntil([&] { return passes.last; }, 30s);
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
    // The casts to int make the sizes read 48 and 60; std::to_string on a double would give
    // 48.000000.
    say("text: \"" + horizontalText + "\" across a " + std::to_string(int(pageWidth)) +
        " mm page in " + std::to_string(across.images.size()) + " passes, \"" + verticalText +
        "\" down a " + std::to_string(int(pageHeight)) + " mm page in " +
        std::to_string(down.images.size()) + " passes");

    // All across images come before the down images, and fileName relies on this order to tell
    // them apart.
    Images images = across.images;
    images.insert(images.end(), down.images.begin(), down.images.end());
    device->clearRecords();
    switch (printAndWait(printer, images, ZemSettings(), 120s)) {
    case JobEnd::refused:
        say("the printer refused the text job");
        return false;
    case JobEnd::notEnded:
        say("the text job did not end");
        return false;
    case JobEnd::ended:
        break;
    }

    // Maps an index in the joined list to a name numbered from 1 within its own text. With 3
    // across images, i = 2 gives text-across-3.png and i = 3 gives 3 + 1 - 3 = 1, so
    // text-down-1.png.
    const auto fileName = [&](std::size_t i) {
        const bool horizontal = i < across.images.size();
        const std::size_t number = horizontal ? i + 1 : i + 1 - across.images.size();
        return std::string(horizontal ? "text-across-" : "text-down-") + std::to_string(number) +
               ".png";
    };
    const bool same = checkPages(device->jobs(), images, folder, say, {fileName, {}, {}});
    if (!same) {
        say("the text pages differ from what was sent");
    }
    return same;
}

} // namespace zem::demo
