#include "label_job.hpp"

#include "demo_pages.hpp"

#include "zemkit/barcode.hpp"
#include "zemkit/dispatch.hpp"
#include "zemkit/image.hpp"
#include "zemkit/settings.hpp"

#include <opencv2/core.hpp>
#include <zbar.h>

#include <chrono>
#include <optional>
#include <vector>

namespace demo {
namespace {

using namespace std::chrono_literals;

// The label's bars and frame make some 40 KB of job data, about 16 s at the printer's pace; the
// kit's time and the printer's run this many times faster for it, so the demo stays short.
constexpr double labelSpeedUp = 8;

// The kit's clock sped up for the lifetime of the scope.
class SpedUp {
public:
    explicit SpedUp(double factor) : previous_(zem::Clock::scale()) {
        zem::Clock::setScale(previous_ * factor);
    }
    ~SpedUp() { zem::Clock::setScale(previous_); }
    SpedUp(const SpedUp&) = delete;
    SpedUp& operator=(const SpedUp&) = delete;

private:
    double previous_;
};

struct Label {
    std::string what;      // as the demo says it
    std::string symbology; // zbar's name of it
    std::string text;      // what the code carries, and what zbar must read
    std::shared_ptr<zem::ZemImage> image;
};

std::optional<std::vector<Label>> makeLabels(const std::function<void(const std::string&)>& say) {
    std::vector<Label> labels = {
        {"EAN-13 with text and frame", "EAN-13", "4901234567894", nullptr},
        {"Code 128 with text", "CODE-128", "ZEMKIT-2026-12-31", nullptr},
        {"QR code, level M", "QR-Code",
         "\xE3\x82\xBC\xE3\x83\xA0\xE3\x82\xAD\xE3\x83\x83\xE3\x83\x88 ZemKit "
         "\xE5\x8D\xB0\xE5\x88\xB7\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
         nullptr},
    };
    for (auto& label : labels) {
        label.image = std::make_shared<zem::ZemImage>();
    }
    try {
        labels[0].image->generateBarcodeWithText(labels[0].text, zem::BarcodeFormatEAN13,
                                                 zem::BarcodeRatio::RATIO_10, 320, true, true);
        labels[1].image->generateBarcodeWithText(labels[1].text, zem::BarcodeFormatCode128,
                                                 zem::BarcodeRatio::RATIO_8, 320, true, false);
    } catch (const zem::ZemImageError& error) {
        say(std::string("the encoder refused a label: ") + error.what());
        return std::nullopt;
    }
    labels[2].image->generateQrcodeWithText(labels[2].text, zem::QRcodeLevel::LEVEL_M,
                                            zem::QRcodeRatio::RATIO_8);
    for (const auto& label : labels) {
        if (!label.image->image || label.image->width() == 0) {
            say("no picture for the " + label.what);
            return std::nullopt;
        }
    }
    return labels;
}

struct Read {
    std::string symbology;
    std::string text;
};

// What zbar reads on the page; a QR code's bytes come back as zbar's text of them.
std::vector<Read> readWithZbar(const cv::Mat& paper) {
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, static_cast<unsigned>(paper.cols),
                              static_cast<unsigned>(paper.rows));
    zbar::zbar_image_set_data(image, paper.data, paper.total(), nullptr);
    std::vector<Read> reads;
    if (zbar::zbar_scan_image(scanner, image) > 0) {
        for (auto* symbol = zbar::zbar_image_first_symbol(image); symbol != nullptr;
             symbol = zbar::zbar_symbol_next(symbol)) {
            reads.push_back({zbar::zbar_get_symbol_name(zbar::zbar_symbol_get_type(symbol)),
                             std::string(zbar::zbar_symbol_get_data(symbol),
                                         zbar::zbar_symbol_get_data_length(symbol))});
        }
    }
    zbar::zbar_image_destroy(image);
    zbar::zbar_image_scanner_destroy(scanner);
    return reads;
}

} // namespace

bool printLabelJob(const LabelJob& job) {
    const auto labels = makeLabels(job.say);
    if (!labels) {
        return false;
    }
    std::vector<std::shared_ptr<zem::ZemImage>> images;
    for (const auto& label : *labels) {
        images.push_back(label.image);
    }
    job.say("printing a label, " + std::to_string(static_cast<int>(labelSpeedUp)) +
            " times faster than the printer's pace: " + (*labels)[0].what + ", " +
            (*labels)[1].what + ", " + (*labels)[2].what);
    const SpedUp spedUp(labelSpeedUp);
    job.device->clearRecords();
    switch (
        zem::demo::printAndWait(job.printer, images,
                                zem::ZemSettings(zem::Position::right, zem::Direction::single,
                                                 zem::PrintKind::code, zem::StartPosition::leftTop),
                                60s)) {
    case zem::demo::JobEnd::refused:
        job.say("the printer refused the label");
        return false;
    case zem::demo::JobEnd::notEnded:
        job.say("the label job did not end");
        return false;
    case zem::demo::JobEnd::ended:
        break;
    }

    const auto jobs = job.device->jobs();
    if (!zem::demo::oneJobOf(jobs, labels->size())) {
        job.say("the printer did not receive the label as one job of " +
                std::to_string(labels->size()) + " pages");
    }
    // Besides equal to the bitmap sent, every page must read back with zbar as exactly the
    // symbology and text it was made of.
    const auto readBack = [&](std::size_t i, const zem::sim::PageDots& page, std::string& line) {
        const Label& label = (*labels)[i];
        const auto reads = readWithZbar(zem::demo::paperOf(page, 80));
        if (reads.empty()) {
            line += "; zbar read nothing";
        }
        for (const auto& read : reads) {
            line += "; zbar read " + read.symbology + " \"" + read.text + "\"";
        }
        return reads.size() == 1 && reads[0].symbology == label.symbology &&
               reads[0].text == label.text;
    };
    const auto fileName = [](std::size_t i) { return "label-" + std::to_string(i + 1) + ".png"; };
    const bool good =
        zem::demo::checkPages(jobs, images, job.folder, job.say, {fileName, {}, readBack});
    job.say(good ? "label printed: every page as sent and read back"
                 : "the label differs from what was sent, or zbar did not read it back");
    return good;
}

} // namespace demo

// Fontconfig keeps the font patterns Pango loads (for the label's text) until FcFini(), which
// Pango never calls while its font maps live; LeakSanitizer builds report those caches at exit.
// They do not grow with use.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
